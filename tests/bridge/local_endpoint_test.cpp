/*
 * Runs the HTTP endpoint on a real loopback socket and talks to it with hand-written bytes, so a
 * test decides the framing, the split points and the headers itself. RemoteLibrary prepares a
 * folder with remote access on and a token, serve binds and starts the endpoint on it, and Client
 * sends requests and parses the answers. The library has to exist before serve, since binding is
 * refused while remote access is off. The tests cover admission, connection reuse, body framing,
 * token changes on disk and shutdown.
 */
#include "bridge/local_endpoint.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "bridge/token_store.hpp"
#include "core/store/library_files.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using testing::TempDir;
namespace fs = std::filesystem;

// A Library with remote access on and one read-write token.
struct RemoteLibrary {
  TempDir dir;
  std::string secret;
  RemoteLibrary() {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failure
    // here is recorded and the test goes on.
    EXPECT_TRUE(set_remote_enabled(dir.path(), true));
    secret = create_token(dir.path(), "Test Bot", "read-write", std::nullopt, {}, std::nullopt)->secret;
  }
};

struct Served {
  // Optional, so that a test can destroy the endpoint early with reset() and watch what its
  // destructor does.
  std::optional<LocalEndpoint> endpoint;
  std::uint16_t port = 0;
};

Served serve(const RemoteLibrary& lib, ToolCallback tool_call, EndpointLimits limits = {}) {
  // Port 0 lets the system pick a free port, which keeps tests that run side by side from
  // colliding.
  auto listener = bind_local_endpoint(lib.dir.path(), 0);
  EXPECT_TRUE(listener) << listener.error().message;
  Served s;
  // The port is read before the listener is moved into the endpoint, and requests need it for
  // their Host header.
  s.port = listener->port();
  s.endpoint.emplace(serve_local_endpoint(std::move(*listener), lib.dir.path(), s.port, std::move(tool_call), {}, limits));
  return s;
}

Result<Json> pong(const std::string&, const Json&, const Caller&) { return Json{{"ok", true}}; }

// One blocking client connection.
struct Client {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  // Kept for the life of the connection: a read may take in bytes of the next response, and a
  // fresh buffer for each response would lose them.
  beast::flat_buffer buffer;

  explicit Client(std::uint16_t port, const char* address = "127.0.0.1") {
    socket.connect(tcp::endpoint(asio::ip::make_address(address), port));
  }
  void send(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }
  http::response<http::string_body> response() {
    http::response<http::string_body> r;
    http::read(socket, buffer, r);
    return r;
  }
  // True when the server has closed the connection (nothing more comes).
  bool closed() {
    beast::error_code ec;
    char c;
    // Blocks until a byte, a close or an error arrives. A stray byte leaves ec clear and so counts
    // as still open.
    socket.read_some(asio::buffer(&c, 1), ec);
    // A reset counts as closed too, because TCP may send one when a socket is closed with input
    // still unread.
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
};

// Each header in extra must bring its own line ending, as the blank line that ends the header
// block follows it directly.
std::string post(std::uint16_t port, const std::string& secret, const std::string& body, const std::string& extra = "") {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + secret +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

TEST(LocalEndpoint, BindsOnlyTheLoopbackAddressAndOnlyWhenOn) {
  TempDir off;
  auto refused = bind_local_endpoint(off.path(), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The remote bridge is off. Turn it on in Ulvane (Connect > Remote) first.");

  RemoteLibrary lib;
  Served s = serve(lib, pong);
  beast::error_code ec;
  asio::io_context ioc;
  tcp::socket other(ioc);
  other.connect(tcp::endpoint(asio::ip::make_address("127.0.0.2"), s.port), ec);
  EXPECT_EQ(ec, asio::error::connection_refused);

  auto second = bind_local_endpoint(lib.dir.path(), s.port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().os_error, std::errc::address_in_use);

  Client c(s.port);
  c.send(post(s.port, lib.secret, kPing));
  const auto r = c.response();
  EXPECT_EQ(r.result_int(), 200);
  // The empty result shows that ping is answered by the endpoint itself; pong would have added
  // "ok".
  EXPECT_EQ(Json::parse(r.body()), (Json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", Json::object()}}));
  EXPECT_TRUE(r.keep_alive());
}

TEST(LocalEndpoint, FramingAndFixedAnswers) {
  RemoteLibrary lib;
  Served s = serve(lib, pong);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
  // A request refused before its body was read must close the connection, or the unread body would
  // be taken for the next request. GET and the PUT with length 0 leave nothing behind, so those
  // connections stay open. An empty allow means the header is not expected.
  struct Case {
    std::string name;
    std::string request;
    int status;
    bool closes;
    std::string allow;
  } cases[] = {
      {"a signed length", "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: +12\r\n\r\n" + kPing, 400, true, ""},
      {"a length beside chunking",
       "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, true,
       ""},
      {"a refusal before the body closes", "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(kPing.size()) + "\r\n\r\n" + kPing, 401,
       true, ""},
      {"GET keeps the connection", "GET /mcp HTTP/1.1\r\n" + host + "\r\n", 405, false, "POST"},
      {"PUT", "PUT /mcp HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405, false, "GET,HEAD,POST,DELETE"},
      {"a trailing slash", "POST /mcp/ HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", 404, true, ""},
      {"headers over the limit", "GET /mcp HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431,
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(s.port);
    client.send(c.request);
    const auto r = client.response();
    EXPECT_EQ(r.result_int(), c.status);
    EXPECT_EQ(std::string(r[http::field::allow]), c.allow);
    EXPECT_EQ(!r.keep_alive(), c.closes);
    // closed() blocks while the server keeps the connection, so it is called just for the cases
    // that should end it.
    if (c.closes) {
      EXPECT_TRUE(client.closed());
    }
  }
}

TEST(LocalEndpoint, ABodyIsReadHoweverItArrives) {
  RemoteLibrary lib;
  Served s = serve(lib, pong);
  const std::string ping2 = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  // The body travels as two chunks. kPing is 40 bytes long, so after the first 5 the second chunk
  // holds 35, written in hex as 23.
  const std::string chunked = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                              "\r\nAuthorization: Bearer " + lib.secret + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
                              "5\r\n" + kPing.substr(0, 5) + "\r\n" + fmt::format("{:x}", kPing.size() - 5) + "\r\n" +
                              kPing.substr(5) + "\r\n0\r\n\r\n";
  const std::string whole = post(s.port, lib.secret, kPing);
  // The cuts fall at chosen places: 10 bytes before the end lies inside the JSON, and 12 before
  // the end of the chunked form lies 5 bytes before the end of the second chunk's data. In the
  // last case the second request arrives behind the first and must not be lost.
  struct Case {
    std::string name;
    std::vector<std::string> pieces;  // sent one after the other, a moment apart
    std::vector<int> ids;             // the answers expected, in order
  } cases[] = {
      {"with its header", {whole}, {1}},
      {"after its header", {whole.substr(0, whole.size() - kPing.size()), kPing}, {1}},
      {"split inside", {whole.substr(0, whole.size() - 10), whole.substr(whole.size() - 10)}, {1}},
      {"chunked", {chunked}, {1}},
      {"chunked and split", {chunked.substr(0, chunked.size() - 12), chunked.substr(chunked.size() - 12)}, {1}},
      {"two in one write", {whole + post(s.port, lib.secret, ping2)}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(s.port);
    for (const std::string& piece : c.pieces) {
      client.send(piece);
      // The pause gives the server time to read one piece before the next; sent back to back they
      // could arrive as one.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int id : c.ids) {
      const auto r = client.response();
      EXPECT_EQ(r.result_int(), 200);
      EXPECT_EQ(Json::parse(r.body()), (Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", Json::object()}}));
      EXPECT_TRUE(r.keep_alive());
    }
  }
}

TEST(LocalEndpoint, ATokenRevokedByEditingTheFileIsRefusedAtTheNextRequest) {
  RemoteLibrary lib;
  Served s = serve(lib, pong);
  Client client(s.port);
  client.send(post(s.port, lib.secret, kPing));
  EXPECT_EQ(client.response().result_int(), 200);

  // Rewritten in place at the same size with the old time, as a hand edit within one clock tick.
  const fs::path file = lib.dir / ".ulvane" / "remote.json";
  std::string text = testing::read_file_bytes(file);
  const auto at = text.find("\"revoked\": false");
  ASSERT_NE(at, std::string::npos);
  // Both texts are 16 characters long, the second space making up for the shorter word, so the
  // file keeps its size.
  text.replace(at, 16, "\"revoked\":  true");
  const auto when = fs::last_write_time(file);
  // Opening for input and output keeps the file from being truncated; the equal length means no
  // old bytes remain at the end.
  std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << text;
  fs::last_write_time(file, when);

  // Same connection as before, so neither the earlier admission nor an unchanged size and time may
  // stand in for reading the token again.
  client.send(post(s.port, lib.secret, kPing));
  const auto refused = client.response();
  EXPECT_EQ(refused.result_int(), 401);
  EXPECT_EQ(Json::parse(refused.body())["error"]["message"], "Unknown or revoked token.");
}

TEST(LocalEndpoint, ContinueOnlyForAnAdmittedRequest) {
  RemoteLibrary lib;
  Served s = serve(lib, pong);
  Client d(s.port);
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                           "\r\nAuthorization: Bearer " + lib.secret + "\r\nExpect: 100-continue\r\nContent-Length: " +
                           std::to_string(kPing.size()) + "\r\n\r\n";
  d.send(head);
  http::response_parser<http::empty_body> interim;
  // Reads just the interim header. The body has not been sent yet, so the server must answer on
  // the strength of the header alone.
  http::read_header(d.socket, d.buffer, interim);
  EXPECT_EQ(interim.get().result_int(), 100);
  d.send(kPing);
  EXPECT_EQ(d.response().result_int(), 200);

  // A refused one gets its final answer at once, without the interim one.
  Client e(s.port);
  e.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
         "\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
  http::response_parser<http::string_body> refused;
  http::read(e.socket, e.buffer, refused);
  // The first thing read is already the 401, which proves that no 100 came before it.
  EXPECT_EQ(refused.get().result_int(), 401);
  EXPECT_FALSE(refused.get().keep_alive());
}

TEST(LocalEndpoint, StopAnswersTheRequestInFlightAndRefusesNewOnes) {
  RemoteLibrary lib;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds the tool call open until the test releases it. A promise can be set once, so this
  // callback must run a single time.
  Served s = serve(lib, [&](const std::string&, const Json&, const Caller&) -> Result<Json> {
    entered.set_value();
    released.wait();
    return Json{{"ok", true}};
  });
  Client idle(s.port);
  idle.send("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // A completed exchange proves that the server has accepted this connection and is now waiting on
  // it for another request.
  EXPECT_EQ(idle.response().result_int(), 405);

  Client busy(s.port);
  busy.send(post(s.port, lib.secret, R"({"id":2,"method":"tools/call","params":{"name":"idrel_ping"}})"));
  // Without this wait, stop() could run before the call has begun, and the request would not be in
  // flight.
  entered.get_future().wait();
  s.endpoint->stop();
  // Checked before the release, so stop() has to return and close the idle connection while the
  // other request is still held.
  EXPECT_TRUE(idle.closed());
  release.set_value();
  const auto r = busy.response();
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(Json::parse(r.body())["result"]["isError"], false);
  EXPECT_FALSE(r.keep_alive());
  EXPECT_TRUE(busy.closed());
  busy.socket.close();
  // The held call is answered and both connections have ended, so nothing should keep wait() from
  // returning.
  s.endpoint->wait();

  asio::io_context ioc;
  tcp::socket late(ioc);
  beast::error_code ec;
  late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), s.port), ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
}

TEST(LocalEndpoint, DroppingTheEndpointStopsItAndAnIdleConnectionTimesOut) {
  RemoteLibrary lib;
  EndpointLimits quick;
  // Shortened so that the silent client is dropped quickly instead of after the default time.
  quick.header_time = std::chrono::milliseconds(200);
  Served s = serve(lib, pong, quick);
  Client silent(s.port);
  EXPECT_TRUE(silent.closed());  // nothing sent within the header time
  // No stop() before this: destroying the endpoint must itself free the port, which the refused
  // connection below confirms.
  s.endpoint.reset();
  asio::io_context ioc;
  tcp::socket late(ioc);
  beast::error_code ec;
  late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), s.port), ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
}

}  // namespace
}  // namespace ulvane
