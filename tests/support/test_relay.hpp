// A relay service on 127.0.0.1 for tests: a Beast WebSocket server, plain "ws" or "wss" with a given
// certificate, on its own thread. Point the link at it with base() (through ULVANE_RELAY_BASE or the
// Library's relay_base).
//
// Every upgrade request is recorded (path, authorization, user-agent) and checked the way the real
// relay does: the path's device id must be the SHA-256 of the label and the bearer credential and
// the user-agent "Ulvane/<version>"; a request that fails is declined 401. The relay can also
// decline every upgrade with a chosen status, or read the request and never answer it. On an open
// connection it answers "ping" with "pong" (unless told not to), collects every other text, sends
// the texts the test gives it and closes with a chosen code or with none, or it never reads at all.
// The newest connection is the one send() and close() act on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "bridge/relay_constants.hpp"
#include "bridge/relay_device.hpp"

namespace ulvane::testing {

class TestRelay {
  // Defined ahead of their callers, which deduce their return types from them.
  template <class F>
  auto with_lock(F&& f) {
    std::lock_guard<std::mutex> guard(mutex_);
    return f();
  }
  template <class P>
  bool wait(std::chrono::milliseconds limit, P&& pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, pred);
  }

 public:
  struct Upgrade {
    std::string target;
    std::string authorization;
    std::string user_agent;
    bool valid = false;  // device id, bearer and user-agent as the relay expects
  };
  // What the link sent when its connection ended: the Close frame's code (none for a Close without
  // one, or for a connection that ended without any Close) and reason.
  struct Ended {
    bool close_frame = false;
    std::optional<std::uint16_t> code;
    std::string reason;
  };
  struct Tls {
    std::string cert_pem;
    std::string key_pem;
  };

  explicit TestRelay(std::optional<Tls> tls = std::nullopt)
      : tls_(tls.has_value()), ssl_(boost::asio::ssl::context::tls_server), acceptor_(ioc_) {
    namespace asio = boost::asio;
    if (tls) {
      ssl_.use_certificate_chain(asio::buffer(tls->cert_pem));
      ssl_.use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
    }
    const asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(at.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(at);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }

  ~TestRelay() {
    boost::asio::post(ioc_, [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
      for (auto& c : conns_) c->abort();
      ioc_.stop();
    });
    thread_.join();
  }

  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", or "https://localhost:<port>" with TLS (the certificate's name).
  std::string base() const {
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
  }

  void decline_with(std::uint16_t status) { with_lock([&] { decline_ = status; }); }
  void stall_upgrades(bool stall) { with_lock([&] { stall_ = stall; }); }
  void answer_pings(bool answer) { with_lock([&] { answer_pings_ = answer; }); }
  // Connections opened from now on are never read: no pong, no answer to a Close, and the link's
  // writes back up once the socket buffers are full.
  void deaf(bool deaf) { with_lock([&] { deaf_ = deaf; }); }

  std::vector<Upgrade> upgrades() { return with_lock([&] { return upgrades_; }); }
  std::size_t accepted_connections() { return with_lock([&] { return accepted_; }); }
  std::size_t pings() { return with_lock([&] { return pings_; }); }
  std::size_t open_connections() { return with_lock([&] { return opened_; }); }

  // Waits until at least n WebSocket connections were opened in all.
  bool wait_opened(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait(limit, [&] { return opened_ >= n; });
  }
  bool wait_upgrades(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait(limit, [&] { return upgrades_.size() >= n; });
  }
  bool wait_accepted(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait(limit, [&] { return accepted_ >= n; });
  }
  bool wait_pings(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait(limit, [&] { return pings_ >= n; });
  }

  // Sends a text on the newest open connection.
  void send(std::string text) {
    boost::asio::post(ioc_, [this, text = std::move(text)]() mutable {
      if (auto c = newest()) c->send(std::move(text));
    });
  }
  // Closes the newest open connection with a Close frame of that code, or without a code.
  void close(std::optional<std::uint16_t> code) {
    boost::asio::post(ioc_, [this, code] {
      if (auto c = newest()) c->close(code);
    });
  }

  // The next text the link sent other than "ping", in order of arrival over all connections.
  std::optional<std::string> next_message(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return !messages_.empty(); })) return std::nullopt;
    std::string m = std::move(messages_.front());
    messages_.pop_front();
    return m;
  }
  // How the n-th connection (from 1) ended, once it has.
  std::optional<Ended> wait_ended(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return ended_.size() >= n; })) return std::nullopt;
    return ended_[n - 1];
  }

 private:

  class Conn {
   public:
    virtual ~Conn() = default;
    virtual void start() = 0;
    virtual void send(std::string text) = 0;
    virtual void close(std::optional<std::uint16_t> code) = 0;
    virtual void abort() = 0;
    virtual bool is_open() const = 0;
  };

  template <bool Tls>
  class ConnT final : public Conn, public std::enable_shared_from_this<ConnT<Tls>> {
    using Next = std::conditional_t<Tls, boost::beast::ssl_stream<boost::beast::tcp_stream>, boost::beast::tcp_stream>;
    using Ws = boost::beast::websocket::stream<Next>;

   public:
    ConnT(TestRelay& relay, boost::asio::ip::tcp::socket socket) : relay_(relay), ws_(make(relay, std::move(socket))) {}

    void start() override {
      auto self = this->shared_from_this();
      if constexpr (Tls) {
        ws_.next_layer().async_handshake(boost::asio::ssl::stream_base::server,
                                         [self](const boost::system::error_code& ec) {
                                           if (!ec) self->read_request();
                                         });
      } else {
        read_request();
      }
    }

    void send(std::string text) override {
      queue_.push_back(std::move(text));
      pump();
    }

    void close(std::optional<std::uint16_t> code) override {
      if (!open_) return;
      const boost::beast::websocket::close_reason reason =
          code ? boost::beast::websocket::close_reason(*code) : boost::beast::websocket::close_reason();
      ws_.async_close(reason, [self = this->shared_from_this()](const boost::system::error_code&) {});
    }

    void abort() override {
      boost::system::error_code ec;
      boost::beast::get_lowest_layer(ws_).socket().close(ec);
    }

    bool is_open() const override { return open_; }

   private:
    static Ws make(TestRelay& relay, boost::asio::ip::tcp::socket socket) {
      if constexpr (Tls) {
        return Ws(std::move(socket), relay.ssl_);
      } else {
        return Ws(std::move(socket));
      }
    }

    void read_request() {
      boost::beast::http::async_read(ws_.next_layer(), buffer_, request_,
                                     [self = this->shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                                       if (!ec) self->upgrade();
                                     });
    }

    void upgrade() {
      namespace http = boost::beast::http;
      Upgrade seen;
      seen.target = std::string(request_.target());
      seen.authorization = std::string(request_[http::field::authorization]);
      seen.user_agent = std::string(request_[http::field::user_agent]);
      const std::string_view bearer = "Bearer ";
      if (seen.authorization.starts_with(bearer)) {
        const std::string credential = seen.authorization.substr(bearer.size());
        seen.valid = seen.target == "/u/" + relay_device_id(credential) + "/connect" &&
                     seen.user_agent == std::string(kRelayProduct) + std::string(kUlvaneVersion);
      }
      bool stall = false;
      std::uint16_t decline = 0;
      {
        std::lock_guard<std::mutex> guard(relay_.mutex_);
        relay_.upgrades_.push_back(seen);
        stall = relay_.stall_;
        decline = relay_.decline_;
        relay_.cv_.notify_all();
      }
      if (stall) return;  // holds the connection and never answers
      if (!seen.valid && decline == 0) decline = 401;
      if (decline != 0) {
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(decline), 11);
        res->set(http::field::content_type, "text/plain");
        res->body() = "declined";
        res->keep_alive(false);
        res->prepare_payload();
        http::async_write(ws_.next_layer(), *res,
                          [self = this->shared_from_this(), res](const boost::system::error_code&, std::size_t) {
                            self->abort();
                          });
        return;
      }
      ws_.async_accept(request_, [self = this->shared_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        self->open_ = true;
        bool deaf = false;
        {
          std::lock_guard<std::mutex> guard(self->relay_.mutex_);
          ++self->relay_.opened_;
          deaf = self->relay_.deaf_;
          self->relay_.cv_.notify_all();
        }
        if (!deaf) self->read();
      });
    }

    void read() {
      ws_.async_read(buffer_, [self = this->shared_from_this()](const boost::system::error_code& ec, std::size_t) {
        self->on_read(ec);
      });
    }

    void on_read(const boost::system::error_code& ec) {
      if (ec) {
        Ended ended;
        if (ec == boost::beast::websocket::error::closed) {
          ended.close_frame = true;
          const auto reason = ws_.reason();
          if (reason.code != boost::beast::websocket::close_code::none) ended.code = reason.code;
          ended.reason = std::string(reason.reason.c_str());
        }
        open_ = false;
        std::lock_guard<std::mutex> guard(relay_.mutex_);
        relay_.ended_.push_back(ended);
        relay_.cv_.notify_all();
        return;
      }
      std::string text = boost::beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      bool pong = false;
      {
        std::lock_guard<std::mutex> guard(relay_.mutex_);
        if (text == "ping") {
          ++relay_.pings_;
          pong = relay_.answer_pings_;
        } else {
          relay_.messages_.push_back(std::move(text));
        }
        relay_.cv_.notify_all();
      }
      if (pong) send("pong");
      read();
    }

    void pump() {
      if (writing_ || queue_.empty() || !open_) return;
      writing_ = true;
      auto text = std::make_shared<std::string>(std::move(queue_.front()));
      queue_.pop_front();
      ws_.text(true);
      ws_.async_write(boost::asio::buffer(*text), [self = this->shared_from_this(), text](
                                                      const boost::system::error_code& ec, std::size_t) {
        self->writing_ = false;
        if (!ec) self->pump();
      });
    }

    TestRelay& relay_;
    Ws ws_;
    boost::beast::flat_buffer buffer_;
    boost::beast::http::request<boost::beast::http::string_body> request_;
    std::deque<std::string> queue_;
    bool writing_ = false;
    bool open_ = false;
  };

  std::shared_ptr<Conn> newest() {
    for (auto it = conns_.rbegin(); it != conns_.rend(); ++it) {
      if ((*it)->is_open()) return *it;
    }
    return nullptr;
  }

  void accept() {
    acceptor_.async_accept([this](const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket) {
      if (ec) return;
      std::shared_ptr<Conn> c;
      if (tls_) {
        c = std::make_shared<ConnT<true>>(*this, std::move(socket));
      } else {
        c = std::make_shared<ConnT<false>>(*this, std::move(socket));
      }
      conns_.push_back(c);
      {
        std::lock_guard<std::mutex> guard(mutex_);
        ++accepted_;
        cv_.notify_all();
      }
      c->start();
      accept();
    });
  }

  bool tls_;
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(ioc_);
  boost::asio::ssl::context ssl_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::vector<std::shared_ptr<Conn>> conns_;  // the I/O thread's alone
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint16_t decline_ = 0;
  bool stall_ = false;
  bool answer_pings_ = true;
  bool deaf_ = false;
  std::vector<Upgrade> upgrades_;
  std::size_t accepted_ = 0;
  std::size_t opened_ = 0;
  std::size_t pings_ = 0;
  std::deque<std::string> messages_;
  std::vector<Ended> ended_;
};

}  // namespace ulvane::testing
