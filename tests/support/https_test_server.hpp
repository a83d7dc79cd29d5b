// An HTTPS server on 127.0.0.1 (port 0) for tests of HTTPS clients: Beast over TLS, one thread per
// connection, each answer made by the test's handler with the faults a real network shows (no length,
// a length longer than the body, a stall, a slow trickle, a connection closed mid-body). Its
// certificate comes from a test CA that TestCertificates makes with the openssl program, beside a
// stranger CA whose certificate a client must refuse. Header-only, so only the tests that serve TLS link
// OpenSSL's TLS library.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "support/fs_temp_dir.hpp"

namespace ulvane::testing {

// A CA, and a certificate for 127.0.0.1 and localhost signed by it; the same again from a stranger CA.
// Made once per test program.
class TestCertificates {
 public:
  static const TestCertificates& get() {
    static const TestCertificates certs;
    return certs;
  }
  std::filesystem::path ca_file, cert_file, key_file;
  std::filesystem::path stranger_cert_file, stranger_key_file;

 private:
  TestCertificates() {
    const auto& d = dir_.path();
    std::ofstream(d / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                    "extendedKeyUsage=serverAuth\n";
    make("ca", "Ulvane Test CA");
    make("stranger-ca", "Stranger CA");
    leaf("server", "ca");
    leaf("stranger", "stranger-ca");
    ca_file = d / "ca.pem";
    cert_file = d / "server.pem";
    key_file = d / "server.key";
    stranger_cert_file = d / "stranger.pem";
    stranger_key_file = d / "stranger.key";
  }
  void run(const std::string& cmd) const {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl failed: " + cmd);
  }
  void make(const std::string& name, const std::string& cn) const {
    const std::string d = dir_.path().string();
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " + d + "/" +
        name + ".key -out " + d + "/" + name + ".pem -subj '/CN=" + cn +
        "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  }
  void leaf(const std::string& name, const std::string& ca) const {
    const std::string d = dir_.path().string();
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/" + name +
        ".key -out " + d + "/" + name + ".csr -subj /CN=localhost");
    run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/" + ca + ".pem -CAkey " + d + "/" + ca +
        ".key -CAcreateserial -days 2 -out " + d + "/" + name + ".pem -extfile " + d + "/ext.cnf");
  }
  TempDir dir_;
};

struct TestReply {
  int status = 200;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  const std::string* body_ref = nullptr;           // served in place of `body`, uncopied (large bodies)
  bool send_length = true;                         // false: the body ends when the connection closes
  std::optional<std::uint64_t> announced{};         // a Content-Length other than the body's
  std::size_t stall_after = std::string::npos;     // send this much of the body, then nothing
  std::size_t close_after = std::string::npos;     // send this much of the body, then drop the connection
  std::size_t trickle_bytes = 0;                   // send the body this many bytes at a time ...
  std::chrono::milliseconds trickle_every{0};      // ... this far apart
};

class HttpsTestServer {
 public:
  using Handler = std::function<TestReply(const std::string& target)>;

  explicit HttpsTestServer(Handler handler, bool stranger = false) : handler_(std::move(handler)) {
    const auto& c = TestCertificates::get();
    ctx_.use_certificate_chain_file((stranger ? c.stranger_cert_file : c.cert_file).string());
    ctx_.use_private_key_file((stranger ? c.stranger_key_file : c.key_file).string(), boost::asio::ssl::context::pem);
    namespace ip = boost::asio::ip;
    acceptor_.open(ip::tcp::v4());
    acceptor_.set_option(ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind({ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;
  ~HttpsTestServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket wake(io_);
    wake.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_}, ec);
    accept_thread_.join();
    for (auto& t : connections_) t.join();
  }

  unsigned short port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // Requests read so far (after a completed TLS handshake), all or for one target.
  int requests() const { return total_.load(); }
  int requests(const std::string& target) const {
    std::lock_guard lock(mu_);
    const auto it = per_target_.find(target);
    return it == per_target_.end() ? 0 : it->second;
  }

 private:
  void accept_loop() {
    while (true) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket s(io_);
      acceptor_.accept(s, ec);
      std::lock_guard lock(mu_);
      if (stopping_) return;
      if (ec) continue;
      connections_.emplace_back([this, sock = std::move(s)]() mutable { serve(std::move(sock)); });
    }
  }

  // Waits up to `d`; true when the server stops meanwhile.
  bool wait_stop(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [this] { return stopping_; });
  }

  void serve(boost::asio::ip::tcp::socket sock) {
    namespace http = boost::beast::http;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> s(std::move(sock), ctx_);
    boost::system::error_code ec;
    s.handshake(boost::asio::ssl::stream_base::server, ec);
    if (ec) return;
    boost::beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::read(s, buf, req, ec);
    if (ec) return;
    const std::string target(req.target());
    {
      std::lock_guard lock(mu_);
      ++per_target_[target];
    }
    ++total_;
    const TestReply r = handler_(target);
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    if (r.announced)
      head += "Content-Length: " + std::to_string(*r.announced) + "\r\n";
    const std::string_view whole = r.body_ref ? std::string_view(*r.body_ref) : std::string_view(r.body);
    if (!r.announced && r.send_length && r.status != 204)
      head += "Content-Length: " + std::to_string(whole.size()) + "\r\n";
    head += "\r\n";
    boost::asio::write(s, boost::asio::buffer(head), ec);
    if (ec) return;
    std::string_view body = whole;
    const size_t limit = std::min(r.stall_after, r.close_after);
    if (limit < body.size()) body = body.substr(0, limit);
    const size_t step = r.trickle_bytes ? r.trickle_bytes : (1 << 16);
    for (size_t at = 0; at < body.size(); at += step) {
      boost::asio::write(s, boost::asio::buffer(body.substr(at, step)), ec);
      if (ec) return;
      if (r.trickle_bytes && wait_stop(r.trickle_every)) return;
    }
    if (r.stall_after != std::string::npos) {
      while (!wait_stop(std::chrono::milliseconds(50))) {
      }
      return;
    }
    if (r.close_after != std::string::npos) {
      s.next_layer().close(ec);  // no TLS close_notify: the client sees the body cut
      return;
    }
    SSL_shutdown(s.native_handle());  // close_notify, without waiting for the client's
  }

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ssl::context ctx_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::thread accept_thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::map<std::string, int> per_target_;
  std::atomic<int> total_{0};
};

}  // namespace ulvane::testing
