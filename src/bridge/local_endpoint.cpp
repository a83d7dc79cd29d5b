#include "bridge/local_endpoint.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bridge/mcp_front.hpp"
#include "bridge/remote_config.hpp"
#include "mcp_session/task_pool.hpp"
#include "platform/thread.hpp"

namespace ulvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The I/O thread only parses headers and moves bytes; every request's work runs on the pool. A
// second I/O thread bought nothing but hand-overs between the two on every event.
constexpr int kIoThreads = 1;

}  // namespace

class Connection;

class EndpointServer : public std::enable_shared_from_this<EndpointServer> {
 public:
  EndpointServer() : ioc_(kIoThreads), acceptor_(asio::make_strand(ioc_)) {}

  std::error_code bind(std::uint16_t port) {
    boost::system::error_code ec;
    const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  }
  tcp::endpoint local() const {
    boost::system::error_code ec;
    return acceptor_.local_endpoint(ec);
  }

  void start(std::shared_ptr<BridgeState> state, EndpointLimits limits) {
    state_ = std::move(state);
    limits_ = limits;
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
    for (int k = 0; k < kIoThreads; ++k) {
      threads_.emplace_back([this] {
        platform::set_current_thread_name("ulvane-http");
        ioc_.run();
      });
    }
  }

  void stop();
  void wait() {
    std::lock_guard<std::mutex> guard(wait_mutex_);
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  asio::io_context& ioc() { return ioc_; }
  BridgeState& state() { return *state_; }
  const EndpointLimits& limits() const { return limits_; }
  TaskPool& pool() { return state_->blocking_pool; }

  // Called by a connection on its way out; a paused accept loop goes on.
  void connection_ended(std::list<std::weak_ptr<Connection>>::iterator at) {
    bool resume = false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      connections_.erase(at);
      resume = paused_ && !stopped_;
      paused_ = false;
    }
    if (resume) asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
  }

 private:
  void accept();

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::shared_ptr<BridgeState> state_;
  EndpointLimits limits_;
  std::vector<std::thread> threads_;
  std::mutex wait_mutex_;

  std::mutex mutex_;
  std::list<std::weak_ptr<Connection>> connections_;
  bool paused_ = false;
  bool stopped_ = false;
};

// One accepted connection: requests one after the other, each read header first.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<EndpointServer> server, tcp::socket socket)
      : server_(std::move(server)), stream_(std::move(socket)) {
    boost::system::error_code ec;
    peer_ = stream_.socket().remote_endpoint(ec).address();
  }
  ~Connection() {
    if (registered_) server_->connection_ended(self_at_);
  }

  void registered(std::list<std::weak_ptr<Connection>>::iterator at) {
    self_at_ = at;
    registered_ = true;
  }

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->wait_for_request(); });
  }

  // The server stops: an idle connection closes now, a busy one after its answer.
  void shut_down() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      if (self->busy_) return;
      // An idle connection waits in a read: ending it wakes that read, whose handler finds it closing.
      self->closing_ = true;
      boost::system::error_code ec;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      self->stream_.socket().close(ec);
    });
  }

 private:
  const EndpointLimits& limits() const { return server_->limits(); }

  void wait_for_request() {
    if (stopping_) return close();
    if (buffer_.size() > 0) return read_header();
    // A fresh connection owes its first request within the header time; a kept one may idle longer.
    stream_.expires_after(served_ > 0 ? limits().idle_time : limits().header_time);
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->read_header();
    });
  }

  void read_header() {
    header_.emplace();
    header_->header_limit(static_cast<std::uint32_t>(limits().header_bytes));
    header_->body_limit(boost::none);
    stream_.expires_after(limits().header_time);
    http::async_read_header(stream_, buffer_, *header_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_header(ec);
    });
  }

  void on_header(beast::error_code ec) {
    if (closing_) return;
    if (ec == http::error::header_limit) return answer_and_close(431, "Request header fields too large.");
    if (ec == beast::error::timeout || ec == asio::error::eof || ec == http::error::end_of_stream ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
      return close();
    }
    // Malformed framing (a length that is not plain digits, a length beside Transfer-Encoding, ...).
    if (ec) return answer_and_close(400, "Bad request.");
    busy_ = true;
    body_pending_ = !header_->is_done();
    stream_.expires_never();
    const auto& req = header_->get();
    version_ = req.version();
    head_ = req.method() == http::verb::head;
    keep_alive_ = req.keep_alive();
    switch (route_of(std::string_view(req.method_string()), std::string_view(req.target()))) {
      case Route::mcp_wrong_method: return send(mcp_wrong_method());
      case Route::method_not_allowed: return send(method_not_allowed());
      case Route::mcp_not_found: return send(mcp_not_found());
      case Route::mcp_post: break;
    }
    HeaderList headers;
    for (const auto& field : req) headers.emplace_back(ascii_lower_name(field.name_string()), std::string(field.value()));
    const bool expect_continue = beast::iequals(req[http::field::expect], "100-continue");

    // The core runs on the pool; reading the body hops back onto this connection's strand.
    auto self = shared_from_this();
    auto work = asio::make_work_guard(server_->ioc());
    server_->pool().submit([self, headers = std::move(headers), expect_continue, work = std::move(work)]() mutable {
      RequestBody body = RequestBody::stream(
          [self, expect_continue](std::uint64_t cap) { return self->read_body_blocking(cap, expect_continue); });
      BridgeResponse response = mcp_post(self->server_->state(), self->peer_, headers, std::move(body));
      // The connection moves on with the answer, so its last owner is always an I/O thread.
      auto executor = self->stream_.get_executor();
      asio::post(executor, [self = std::move(self), response = std::move(response)]() mutable {
        self->send(std::move(response));
      });
      work.reset();
    });
  }

  static std::string ascii_lower_name(beast::string_view name) {
    std::string out(name);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }

  // On a pool thread: the body read runs on the strand, this thread waits for its end. A body that
  // came in with the header is taken from the buffer right here, without that round trip.
  std::optional<std::string> read_body_blocking(std::uint64_t cap, bool expect_continue) {
    if (!expect_continue) {
      if (auto whole = buffered_body(cap)) return std::move(*whole);
    }
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    std::future<std::optional<std::string>> result = done->get_future();
    asio::post(stream_.get_executor(),
               [self = shared_from_this(), cap, expect_continue, done] { self->read_body(cap, expect_continue, done); });
    try {
      return result.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // the read was dropped with the server
    }
  }

  using BodyPromise = std::shared_ptr<std::promise<std::optional<std::string>>>;

  // Turns the header parser into the body parser under the cap, once. False when the length the
  // parser found is over the cap: a list length ("5, 5") is not a number the core saw.
  bool begin_body(std::uint64_t cap) {
    if (!body_) {
      body_.emplace(std::move(*header_));
      body_->body_limit(cap);
    }
    const auto length = body_->content_length();
    return !length || *length <= cap;
  }

  // The body from the bytes already read, parsed on the pool thread: the connection waits for this
  // request's answer, so no handler on the strand touches the parser or the buffer meanwhile.
  // Engaged when settled (the body, or empty for over the cap and bad framing); empty when more
  // bytes have to come from the socket.
  std::optional<std::optional<std::string>> buffered_body(std::uint64_t cap) {
    using Settled = std::optional<std::string>;
    if (!body_pending_) return Settled(std::string());
    if (!begin_body(cap)) return Settled(std::nullopt);
    while (!body_->is_done() && buffer_.size() > 0) {
      beast::error_code ec;
      const std::size_t used = body_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return Settled(std::nullopt);
      if (used == 0) break;
    }
    if (!body_->is_done()) return std::nullopt;
    body_pending_ = false;
    return Settled(std::move(body_->get().body()));
  }

  void read_body(std::uint64_t cap, bool expect_continue, BodyPromise done) {
    if (!body_pending_) return done->set_value(std::string());
    if (!begin_body(cap)) return done->set_value(std::nullopt);
    auto read = [self = shared_from_this(), done] {
      self->stream_.expires_after(self->limits().body_time);
      http::async_read(self->stream_, self->buffer_, *self->body_, [self, done](beast::error_code ec, std::size_t) {
        self->stream_.expires_never();
        if (ec) return done->set_value(std::nullopt);
        self->body_pending_ = false;
        done->set_value(std::move(self->body_->get().body()));
      });
    };
    if (!expect_continue) return read();
    auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, version_);
    stream_.expires_after(limits().body_time);
    http::async_write(stream_, *go_on, [self = shared_from_this(), go_on, done, read](beast::error_code ec, std::size_t) {
      if (ec) return done->set_value(std::nullopt);
      read();
    });
  }

  void send(BridgeResponse answer) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(answer.status), version_);
    for (const auto& [name, value] : answer.headers) res->set(name, value);
    // Unread body bytes would be taken for the next request: such an answer closes the connection.
    const bool close_after = stopping_ || !keep_alive_ || body_pending_;
    res->keep_alive(!close_after);
    // A HEAD gets the headers of the GET answer without its body.
    const std::size_t length = answer.body.size();
    if (!head_) res->body() = std::move(answer.body);
    res->prepare_payload();
    if (head_) res->content_length(length);
    write(res, close_after);
  }

  void answer_and_close(std::uint16_t status, std::string_view text) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->keep_alive(false);
    res->body() = std::string(text);
    res->prepare_payload();
    write(res, true);
  }

  void write(const std::shared_ptr<http::response<http::string_body>>& res, bool close_after) {
    stream_.expires_after(limits().body_time);
    http::async_write(stream_, *res, [self = shared_from_this(), res, close_after](beast::error_code ec, std::size_t) {
      self->stream_.expires_never();
      self->busy_ = false;
      if (ec || close_after) return self->close();
      ++self->served_;
      self->header_.reset();
      self->body_.reset();
      self->wait_for_request();
    });
  }

  // Ends the connection without losing the answer just sent: closing a socket that still holds
  // unread bytes would reset it, and the peer could lose the answer with them. So the sending side
  // is shut first and what the peer still sends is read and dropped until it closes or time runs out.
  void close() {
    if (closing_) return;
    closing_ = true;
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
      stream_.socket().close(ec);
      return;
    }
    stream_.expires_after(limits().header_time);
    drain();
  }

  void drain() {
    auto sink = std::make_shared<std::array<char, 4096>>();
    stream_.async_read_some(asio::buffer(*sink), [self = shared_from_this(), sink](beast::error_code ec, std::size_t) {
      if (!ec) return self->drain();
      boost::system::error_code ignored;
      self->stream_.socket().close(ignored);
    });
  }

  std::shared_ptr<EndpointServer> server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  asio::ip::address peer_;
  std::optional<http::request_parser<http::empty_body>> header_;
  std::optional<http::request_parser<http::string_body>> body_;
  unsigned version_ = 11;
  bool head_ = false;
  bool keep_alive_ = true;
  bool busy_ = false;
  bool stopping_ = false;
  bool body_pending_ = false;  // the request's body is not read (yet)
  bool closing_ = false;
  std::size_t served_ = 0;
  std::list<std::weak_ptr<Connection>>::iterator self_at_;
  bool registered_ = false;
};

void EndpointServer::accept() {
  acceptor_.async_accept(asio::make_strand(ioc_), [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
    if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
    bool full = false;
    if (!ec) {
      auto conn = std::make_shared<Connection>(self, std::move(s));
      {
        std::lock_guard<std::mutex> guard(self->mutex_);
        if (self->stopped_) return;
        self->connections_.push_front(conn);
        conn->registered(self->connections_.begin());
        full = self->connections_.size() >= self->limits_.connections;
        self->paused_ = full;
      }
      conn->start();
    }
    if (!full) self->accept();
  });
}

void EndpointServer::stop() {
  // Until everything below is posted the threads must not run out of work and end, or a posted
  // shut-down would wait forever in a queue nobody runs.
  const auto busy = asio::make_work_guard(ioc_);
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopped_) return;
    stopped_ = true;
    for (const auto& weak : connections_) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ec;
    self->acceptor_.close(ec);
  });
  for (const auto& c : open) c->shut_down();
}

BoundListener::BoundListener(std::shared_ptr<EndpointServer> server) : server_(std::move(server)) {}
BoundListener::BoundListener(BoundListener&&) noexcept = default;
BoundListener& BoundListener::operator=(BoundListener&&) noexcept = default;
BoundListener::~BoundListener() = default;

std::string BoundListener::local_address() const {
  const tcp::endpoint at = server_->local();
  return at.address().to_string() + ":" + std::to_string(at.port());
}

std::uint16_t BoundListener::port() const { return server_->local().port(); }

std::expected<BoundListener, EndpointStartError> bind_local_endpoint(const std::filesystem::path& library,
                                                                     std::uint16_t port) {
  if (!remote_config_or_default(library).enabled) {
    return std::unexpected(EndpointStartError{std::string(kBridgeOffText), {}});
  }
  auto server = std::make_shared<EndpointServer>();
  if (const std::error_code ec = server->bind(port)) return std::unexpected(EndpointStartError{ec.message(), ec});
  return BoundListener(std::move(server));
}

LocalEndpoint::LocalEndpoint(std::shared_ptr<EndpointServer> server) : server_(std::move(server)) {}
LocalEndpoint::LocalEndpoint(LocalEndpoint&&) noexcept = default;

LocalEndpoint::~LocalEndpoint() {
  if (!server_) return;
  stop();
  wait();
}

void LocalEndpoint::stop() { server_->stop(); }
void LocalEndpoint::wait() { server_->wait(); }

LocalEndpoint serve_local_endpoint(BoundListener listener, const std::filesystem::path& library, std::uint16_t port,
                                   ToolCallback tool_call, RemoteAccessCallback on_remote_access,
                                   EndpointLimits limits) {
  return serve_local_endpoint(std::move(listener),
                              new_bridge_state(library, port, std::move(tool_call), std::move(on_remote_access)),
                              limits);
}

LocalEndpoint serve_local_endpoint(BoundListener listener, std::shared_ptr<BridgeState> state, EndpointLimits limits) {
  std::shared_ptr<EndpointServer> server = std::move(listener.server_);
  server->start(std::move(state), limits);
  return LocalEndpoint(std::move(server));
}

}  // namespace ulvane
