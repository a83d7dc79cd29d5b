/*
 * Keeps an outgoing WebSocket to the relay alive on a detached thread of its own and, after a
 * failure or a loss, waits and makes it again. A full round runs attempt, prepared, connected,
 * end_connection, closed and reconnect_wait. Disk work and relay requests run on the blocking pool
 * and come back as posts, so the link's own fields need no lock. The handle reaches the thread
 * through a mutex-guarded control block: flags and promises go in, and a wake posts a look at
 * them. Completions check generation and phase before acting, because a cancelled operation can
 * still report.
 */
#include "bridge/relay_link.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "bridge/relay_constants.hpp"
#include "bridge/relay_device.hpp"
#include "bridge/relay_request.hpp"
#include "core/base/ascii_case.hpp"
#include "mcp_session/server_identity.hpp"
#include "platform/thread.hpp"

namespace ulvane {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The limit for one whole incoming message, 1 MiB. A longer one fails the read, and the connection
// then ends as lost with the reason "error".
constexpr std::size_t kMessageMax = 1048576;
constexpr std::size_t kBufferBytes = 131072;
constexpr std::string_view kRetireFrame = R"({"t":"retire"})";
// 365 days: after a take-over the link in effect waits for a stop instead of competing for the
// address. In nanoseconds this is about 3.15e16, which a 64-bit count holds easily.
constexpr std::chrono::seconds kTakeOverWait{31536000};
constexpr std::string_view kUnreachable = "The relay isn't reachable from this PC right now.";

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Where the connect address points, split for the resolver, the Host header and the upgrade.
struct ConnectTarget {
  bool tls = false;
  std::string host;
  std::string port;
  std::string host_header;
  std::string path;
};

// Cuts off the scheme, then the authority at the first slash, then the port at the first colon.
// With "localhost:8080/u/ab/connect" left after the scheme, the host is "localhost", the port
// "8080", the Host header "localhost:8080" and the path "/u/ab/connect". None is returned for
// another scheme, a missing slash, an empty host or a bad port.
std::optional<ConnectTarget> connect_target(std::string_view url) {
  ConnectTarget t;
  if (url.starts_with("wss://")) {
    t.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view authority = url.substr(0, slash);
  t.path = std::string(url.substr(slash));
  const std::size_t colon = authority.find(':');
  t.host = std::string(authority.substr(0, colon));
  if (t.host.empty()) return std::nullopt;
  if (colon == std::string_view::npos) {
    t.port = t.tls ? "443" : "80";
    t.host_header = t.host;
    return t;
  }
  const std::string_view port = authority.substr(colon + 1);
  // The port arrives unexamined by check_relay_base, so it is checked here. One to five digits
  // mean stoul can neither throw nor overflow; the range test after it refuses 0 and, for example,
  // 70000.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const unsigned long number = std::stoul(std::string(port));
  if (number == 0 || number > 65535) return std::nullopt;
  t.port = std::string(port);
  t.host_header = std::string(authority);
  return t;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Takes the category from one of its own codes, so that relay_close_text can recognise the
// WebSocket layer's other errors by comparison.
const boost::system::error_category& websocket_category() {
  return websocket::make_error_code(websocket::error::closed).category();
}

// An error of the attempt after the TCP connection: the TLS layer's, the system's, or the
// WebSocket or HTTP layer's (anything else).
RelayConnectError classify_attempt_error(const boost::system::error_code& ec) {
  // A truncated stream has a category apart from OpenSSL's, so it is compared by value.
  if (ec.category() == asio::error::get_ssl_category() || ec == ssl::error::stream_truncated) {
    return RelayConnectError{RelayConnectError::Kind::tls, ec, ec.message(), 0};
  }
  // Failed name lookups come in the netdb or the addrinfo category and count as io here;
  // relay_error_text later separates them from the other io errors.
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category() ||
      ec.category() == asio::error::get_misc_category() || ec.category() == asio::error::get_netdb_category() ||
      ec.category() == asio::error::get_addrinfo_category()) {
    return RelayConnectError{RelayConnectError::Kind::io, ec, ec.message(), 0};
  }
  return RelayConnectError{RelayConnectError::Kind::other, ec, ec.message(), 0};
}

// A random number from 0 up to but not including 1: n divided by 2^32, so 2147483648 gives 0.5.
// When no random bytes can be had the result is 0.0, which makes relay_backoff wait half the
// delay, its shortest choice.
double jitter() {
  std::uint32_t n = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1) return 0.0;
  return static_cast<double>(n) / 4294967296.0;
}

// One connection to the relay: the attempt (resolve, connect, TLS, upgrade) and, once upgraded, the
// WebSocket. All of it runs on the link's thread; completions hold the object alive.
class LinkSocket {
 public:
  using OpenDone = std::function<void(std::optional<RelayConnectError>)>;
  using ReadDone = std::function<void(const boost::system::error_code&, std::optional<std::string>)>;
  using WriteDone = std::function<void(const boost::system::error_code&)>;

  virtual ~LinkSocket() = default;
  // `done` gets no error once the upgrade is complete. An object serves one attempt and the
  // connection that grows from it; the link makes a new one for the next attempt.
  virtual void open(const ConnectTarget& target, std::string authorization, std::string user_agent, OpenDone done) = 0;
  // No error and no text means a binary message arrived. The next read may start only after `done`
  // has been called.
  virtual void read(ReadDone done) = 0;
  // One write at a time: the caller waits for `done` before the next, as pump_writes does.
  virtual void write(std::string text, WriteDone done) = 0;
  // Sends the Close frame unless one was already sent or received; `done` runs either way.
  virtual void close(websocket::close_reason reason, std::function<void()> done) = 0;
  virtual websocket::close_reason reason() const = 0;
  // Ends everything at once: pending operations complete with an error.
  virtual void abort() = 0;
};

template <bool Tls>
class WsSocket final : public LinkSocket, public std::enable_shared_from_this<WsSocket<Tls>> {
  using Next = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
  using Ws = websocket::stream<Next>;

 public:
  WsSocket(asio::io_context& ioc, std::shared_ptr<ssl::context> tls)
      : tls_(std::move(tls)), resolver_(ioc), ws_(make_ws(ioc, tls_.get())) {}

  // Starts the chain resolve, connect, TLS where used, upgrade. A step that fails reports through
  // opened() and starts no further step. There is no time limit in here; the link's timer covers
  // the whole chain and calls abort().
  void open(const ConnectTarget& target, std::string authorization, std::string user_agent, OpenDone done) override {
    // Copied because the caller's target is a local that is gone before the later steps use the
    // host, Host header and path.
    target_ = target;
    done_ = std::move(done);
    ws_.read_message_max(kMessageMax);
    ws_.write_buffer_bytes(kBufferBytes);
    // The decorator is applied when the upgrade request is built, so it must be set before
    // upgrade() runs. With TLS, the credential is therefore sent only after the certificate was
    // accepted.
    ws_.set_option(websocket::stream_base::decorator(
        [authorization = std::move(authorization), user_agent = std::move(user_agent)](websocket::request_type& req) {
          req.set(http::field::authorization, authorization);
          req.set(http::field::user_agent, user_agent);
        }));
    auto self = this->shared_from_this();
    resolver_.async_resolve(target_.host, target_.port,
                            [self](const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
                              if (ec) return self->opened(classify_attempt_error(ec));
                              self->connect(results);
                            });
  }

  void read(ReadDone done) override {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self, done = std::move(done)](const boost::system::error_code& ec, std::size_t) {
      if (ec) return done(ec, std::nullopt);
      std::optional<std::string> text;
      if (self->ws_.got_text()) text = beast::buffers_to_string(self->buffer_.data());
      // Emptied before `done` runs, since `done` may start the next read at once and a message
      // left here would become the front of the next one.
      self->buffer_.consume(self->buffer_.size());
      done(ec, std::move(text));
    });
  }

  void write(std::string text, WriteDone done) override {
    auto self = this->shared_from_this();
    // The asio buffer only points at the text, so the handler shares ownership of it until the
    // write completes.
    auto message = std::make_shared<std::string>(std::move(text));
    ws_.text(true);
    ws_.async_write(asio::buffer(*message), [self, message, done = std::move(done)](
                                                const boost::system::error_code& ec, std::size_t) { done(ec); });
  }

  void close(websocket::close_reason reason, std::function<void()> done) override {
    auto self = this->shared_from_this();
    if (!ws_.is_open()) {
      // Posted, not called directly, so that the link's closed() does not run inside
      // end_connection().
      asio::post(ws_.get_executor(), [self, done = std::move(done)] { done(); });
      return;
    }
    ws_.async_close(reason, [self, done = std::move(done)](const boost::system::error_code&) { done(); });
  }

  websocket::close_reason reason() const override { return ws_.reason(); }

  // Cancelling the resolver covers an attempt still looking up the name; closing the TCP socket
  // covers the later steps and an open connection. No Close frame or TLS shutdown is sent.
  void abort() override {
    resolver_.cancel();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // Without TLS the context pointer is null and unused. With TLS it must not be null, which
  // prepared() checks before it makes the socket.
  static Ws make_ws(asio::io_context& ioc, ssl::context* tls) {
    if constexpr (Tls) {
      return Ws(ioc, *tls);
    } else {
      return Ws(ioc);
    }
  }

  void connect(const tcp::resolver::results_type& results) {
    auto self = this->shared_from_this();
    beast::get_lowest_layer(ws_).async_connect(
        results, [self](const boost::system::error_code& ec, const tcp::endpoint&) {
          if (ec) return self->opened(classify_attempt_error(ec));
          // Must stay `if constexpr`: the plain stream has none of the TLS calls in secure(), so
          // naming that method in the plain version would not compile.
          if constexpr (Tls) {
            self->secure();
          } else {
            self->upgrade();
          }
        });
  }

  // The relay's certificate must chain to a trusted root and name the host; nothing turns that off.
  void secure() {
    auto& stream = ws_.next_layer();
    if (!is_ip_literal(target_.host) && SSL_set_tlsext_host_name(stream.native_handle(), target_.host.c_str()) != 1) {
      return opened(RelayConnectError{RelayConnectError::Kind::tls, {}, {}, 0});
    }
    boost::system::error_code ec;
    stream.set_verify_mode(ssl::verify_peer, ec);
    // verify_peer alone checks only the chain; this callback adds the match of the certificate
    // with the host. Both must be in place before the handshake starts.
    if (!ec) stream.set_verify_callback(ssl::host_name_verification(target_.host), ec);
    if (ec) return opened(RelayConnectError{RelayConnectError::Kind::tls, ec, ec.message(), 0});
    auto self = this->shared_from_this();
    stream.async_handshake(ssl::stream_base::client, [self](const boost::system::error_code& ec) {
      // Marked as tls whatever the error's category, so even a connection reset during the
      // handshake is told as a failed secure connection.
      if (ec) return self->opened(RelayConnectError{RelayConnectError::Kind::tls, ec, ec.message(), 0});
      self->upgrade();
    });
  }

  void upgrade() {
    auto self = this->shared_from_this();
    ws_.async_handshake(response_, target_.host_header, target_.path, [self](const boost::system::error_code& ec) {
      if (!ec) return self->opened(std::nullopt);
      // The relay answered with ordinary HTTP instead of switching protocols. Its status is the
      // useful part, so it is passed on for relay_error_text and no message is added.
      if (ec == websocket::error::upgrade_declined) {
        return self->opened(RelayConnectError{RelayConnectError::Kind::http, ec, {},
                                              static_cast<std::uint16_t>(self->response_.result_int())});
      }
      self->opened(classify_attempt_error(ec));
    });
  }

  // Taking the callback out first makes it run at most once. It also frees the link that the
  // callback holds, which in turn holds this socket; left in place, the two would keep each other
  // alive.
  void opened(std::optional<RelayConnectError> error) {
    if (OpenDone done = std::exchange(done_, nullptr)) done(std::move(error));
  }

  // Must be declared before ws_, which the constructor builds from it.
  std::shared_ptr<ssl::context> tls_;
  tcp::resolver resolver_;
  Ws ws_;
  ConnectTarget target_;
  OpenDone done_;
  websocket::response_type response_;
  beast::flat_buffer buffer_;
};

// What an attempt needs from the disk, gathered on the blocking pool.
struct Prepared {
  std::string base;
  // Holds an error until prepare() assigns the real result.
  Result<Device> device = fail(CoreError::internal(""));
  std::shared_ptr<ssl::context> tls;
};

// Runs on a pool thread for each attempt, so a changed base or a rotated device is used from the
// next attempt on. A null `tls` is normal for a plain address and a failure for a wss one;
// prepared() tells the two apart.
Prepared prepare(const std::filesystem::path& library) {
  Prepared p;
  p.base = relay_base_url(library);
  p.device = relay_device(library);
  if (p.device && relay_connect_url(p.base, p.device->device_id).starts_with("wss://")) {
    // The trust store is read here, off the link's thread; SSL_CERT_FILE and SSL_CERT_DIR count.
    try {
      auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
      context->set_default_verify_paths();
      context->set_verify_mode(ssl::verify_peer);
      p.tls = std::move(context);
    } catch (const boost::system::system_error&) {
      p.tls.reset();  // the attempt fails as a TLS error
    }
  }
  return p;
}

}  // namespace

// What the handle and the link share: the stop signal, the command channel and the way onto the
// link's thread, which exists only while the link runs.
struct LinkControl {
  // Guards the flags, the queue and `wake`. Holding it while calling `wake` also keeps the
  // io_context alive for the post, since finish() must take it to empty `wake` before the loop can
  // end.
  std::mutex mutex;
  bool stop = false;
  bool commands_closed = false;
  // One promise for each retire() not yet taken by the link. A promise destroyed without a value
  // makes the caller's wait end with false.
  std::deque<std::promise<bool>> retires;
  std::function<void()> wake;  // posts "look at the control" to the link; empty once it has ended
  // True when the link and its io_context are gone, or when the thread could not be started.
  bool ended = false;
  std::condition_variable ended_cv;

  // The caller must hold the mutex. This cannot deadlock with on_control(), which locks it too,
  // because `wake` only posts and never runs the link's code itself.
  void signal() {
    if (wake) wake();
  }
};

namespace {

class RelayLink : public std::enable_shared_from_this<RelayLink> {
 public:
  RelayLink(asio::io_context& ioc, std::shared_ptr<BridgeState> state, RelayOptions options,
            std::shared_ptr<SharedRelayStatus> status, std::shared_ptr<LinkControl> control)
      : ioc_(ioc), guard_(asio::make_work_guard(ioc)), state_(std::move(state)), options_(options),
        status_(std::move(status)), control_(std::move(control)), timer_(ioc), ping_timer_(ioc) {}

  // Installs the wake, then queues the first attempt. The wake holds the link weakly, because the
  // link owns the control block and a strong pointer would close a cycle. A stop flagged before
  // the wake exists is still seen, as attempt() reads the flag first.
  void begin() {
    std::weak_ptr<RelayLink> weak = weak_from_this();
    auto executor = ioc_.get_executor();
    {
      std::lock_guard<std::mutex> guard(control_->mutex);
      control_->wake = [executor, weak] {
        asio::post(executor, [weak] {
          if (auto link = weak.lock()) link->on_control();
        });
      };
    }
    asio::post(ioc_, [self = shared_from_this()] { self->attempt(); });
  }

 private:
  // The usual path is preparing, connecting, connected, closing, waiting and back to preparing. A
  // failed attempt goes straight to waiting, and `done` is final.
  enum class Phase { preparing, connecting, connected, closing, waiting, done };
  // Why a connection ends; closed() chooses from it between finishing, the long wait and a normal
  // retry.
  enum class End { stop, taken_over, switched, lost };

  bool stop_requested() {
    std::lock_guard<std::mutex> guard(control_->mutex);
    return control_->stop;
  }

  void attempt() {
    if (stop_requested()) return finish();
    phase_ = Phase::preparing;
    // A new number for this attempt and the connection it may become; results that carry an older
    // one are dropped.
    const std::uint64_t gen = ++gen_;
    std::weak_ptr<RelayLink> weak = weak_from_this();
    auto executor = ioc_.get_executor();
    std::shared_ptr<LinkControl> control = control_;
    state_->blocking_pool.submit([library = state_->library_dir, control, weak, executor, gen] {
      auto prepared = std::make_shared<Prepared>(prepare(library));
      // Only while the link runs is there a thread to hand the result to.
      std::lock_guard<std::mutex> guard(control->mutex);
      if (!control->wake) return;
      asio::post(executor, [weak, gen, prepared] {
        if (auto link = weak.lock()) link->prepared(gen, std::move(*prepared));
      });
    });
  }

  void prepared(std::uint64_t gen, Prepared p) {
    if (gen != gen_ || phase_ != Phase::preparing) return;
    std::string device_id;
    if (p.device) {
      device_id = p.device->device_id;
    } else {
      report_address_failed(*status_, p.device.error());
    }
    set_relay_address(*status_, p.base, device_id);
    // Without a device there is nothing to connect as. The wait starts without counting a failed
    // attempt, so this case does not lengthen the delay.
    if (device_id.empty()) return reconnect_wait();
    const std::optional<ConnectTarget> target = connect_target(relay_connect_url(p.base, device_id));
    // An address that cannot be made into a request (a port that is not a number) is a failed
    // attempt like an unreachable host: stopping here would leave remote on with the link off.
    if (!target) return attempt_failed(std::string(kUnreachable));
    if (target->tls && !p.tls) {
      return attempt_failed(relay_error_text(RelayConnectError{RelayConnectError::Kind::tls, {}, {}, 0}));
    }
    phase_ = Phase::connecting;
    if (target->tls) {
      socket_ = std::make_shared<WsSocket<true>>(ioc_, p.tls);
    } else {
      socket_ = std::make_shared<WsSocket<false>>(ioc_, nullptr);
    }
    auto self = shared_from_this();
    // One deadline for resolving, connecting, TLS and upgrade together. The same timer later
    // serves the retry wait and the close deadline, which works because the phases never overlap.
    timer_.expires_after(options_.connect_timeout);
    timer_.async_wait([self, gen](const boost::system::error_code& ec) {
      if (ec || gen != self->gen_ || self->phase_ != Phase::connecting) return;
      self->socket_->abort();
      // Moves the phase on at once, so the error that the aborted socket reports afterwards is
      // ignored.
      self->attempt_failed(std::nullopt);
    });
    socket_->open(*target, "Bearer " + p.device->credential, std::string(kRelayProduct) + std::string(kServerVersion),
                  [self, gen](std::optional<RelayConnectError> error) {
                    if (gen != self->gen_ || self->phase_ != Phase::connecting) return;
                    self->timer_.cancel();
                    if (error) return self->attempt_failed(relay_error_text(*error));
                    self->connected();
                  });
  }

  // `detail` none: the handshake did not finish in time.
  void attempt_failed(std::optional<std::string> detail) {
    // Stops at the maximum instead of wrapping to 0, which would restart the delays from the
    // shortest.
    if (attempts_ < std::numeric_limits<std::uint32_t>::max()) ++attempts_;
    // Only failures that follow a lost connection can be quiet. With quiet_attempts at 3, failures
    // 1 to 3 are quiet and the fourth is not; a link that has never been connected reports its
    // first failure openly.
    const bool quiet = lost_ && options_.quiet_attempts >= attempts_;
    if (detail) {
      report_connect_failed(*status_, std::move(*detail), quiet, attempts_);
    } else {
      report_no_answer(*status_, quiet, attempts_);
    }
    drop_socket();
    reconnect_wait();
  }

  void connected() {
    attempts_ = 0;
    report_connected(*status_);
    phase_ = Phase::connected;
    std::weak_ptr<RelayLink> weak = weak_from_this();
    auto executor = ioc_.get_executor();
    // A fresh outbox for each connection: request tasks keep the one they were given, so a late
    // answer cannot slip into a newer connection. The callback posts to the link's thread, where
    // the socket may be used.
    outbox_ = std::make_shared<RelayOutbox>([executor, weak] {
      asio::post(executor, [weak] {
        if (auto link = weak.lock()) link->on_outbox();
      });
    });
    ping_sent_.reset();
    pending_retire_.reset();
    writes_.clear();
    writing_ = false;
    next_tick_ = Clock::now() + options_.ping_interval;
    arm_ping();
    read_next();
    // Commands that came during the handshake waited in the channel.
    on_control();
  }

  void arm_ping() {
    ping_timer_.expires_at(next_tick_);
    ping_timer_.async_wait([self = shared_from_this(), gen = gen_](const boost::system::error_code& ec) {
      if (ec || gen != self->gen_ || self->phase_ != Phase::connected) return;
      self->on_ping_tick();
    });
  }

  void on_ping_tick() {
    const Clock::time_point now = Clock::now();
    // ping_sent_ is the time of the oldest ping without an answer. With a 30 s interval, a ping at
    // 30.002 s and a tick at 60.001 s are 29.999 s apart, so the link pings again and gives up at
    // the tick near 90 s. Had the second tick come at 60.002 s or later, it would have ended
    // there.
    if (ping_sent_ && std::max(now - *ping_sent_, Clock::duration::zero()) >= options_.ping_interval) {
      return end_connection(End::lost, "no answer from the relay");
    }
    // A repeated ping keeps the first one's time; renewing it at each tick could put off the
    // verdict for ever.
    if (!ping_sent_) ping_sent_ = now;
    send("ping", false);
    // Counted from the planned time, not from now, so late ticks do not add up to a drift.
    next_tick_ += std::chrono::duration_cast<Clock::duration>(options_.ping_interval);
    arm_ping();
  }

  void read_next() {
    socket_->read([self = shared_from_this(), gen = gen_](const boost::system::error_code& ec,
                                                          std::optional<std::string> text) {
      if (gen != self->gen_ || self->phase_ != Phase::connected) return;
      self->on_read(ec, std::move(text));
    });
  }

  void on_read(const boost::system::error_code& ec, std::optional<std::string> text) {
    if (ec == websocket::error::closed) {
      // A Close frame without a code is given as 1005, the WebSocket standard's number for "no
      // status received". Codes 4001 and 4010 select the two special ends; any other is a loss.
      const std::uint16_t code = socket_->reason().code == websocket::close_code::none
                                     ? std::uint16_t{1005}
                                     : static_cast<std::uint16_t>(socket_->reason().code);
      if (code == 4001) return end_connection(End::taken_over, {});
      if (code == 4010) return end_connection(End::switched, {});
      return end_connection(End::lost, "closed by the relay, code " + std::to_string(code));
    }
    if (ec) return end_connection(End::lost, relay_close_text(ec));
    if (text) {
      // The answer to the link's own text "ping", not a WebSocket control frame. Text that is
      // neither this nor a valid request is skipped, and reading goes on.
      if (*text == "pong") {
        ping_sent_.reset();
      } else if (std::optional<RelayRequest> request = parse_relay_request(*text)) {
        // Its own task on the blocking pool; the link never waits for it.
        state_->blocking_pool.submit([state = state_, outbox = outbox_, request = std::move(*request)]() mutable {
          relay_request_task(state, outbox, std::move(request));
        });
      }
    }
    read_next();
  }

  void on_outbox() {
    // A posted wake can arrive after its connection has ended. If a newer one is up by then, this
    // merely looks into the new outbox, which does no harm.
    if (phase_ != Phase::connected || !outbox_) return;
    for (std::string& message : outbox_->take()) send(std::move(message), true);
  }

  // Reacts to the flags and queued retires according to the phase. It is called by a wake, and
  // also directly on entering connected or waiting, to pick up commands left in the queue during
  // an attempt or a close.
  void on_control() {
    bool stop = false;
    bool closed = false;
    std::deque<std::promise<bool>> retires;
    {
      std::lock_guard<std::mutex> guard(control_->mutex);
      stop = control_->stop;
      closed = control_->commands_closed;
      // During an attempt commands wait in the channel; elsewhere they are taken now.
      if (phase_ == Phase::connected || phase_ == Phase::waiting || phase_ == Phase::done) {
        retires.swap(control_->retires);
      }
    }
    switch (phase_) {
      case Phase::preparing:
      case Phase::connecting:
        if (stop) finish();
        return;
      case Phase::connected:
        // A stop comes before the retires just taken: their promises are destroyed unanswered,
        // which retire() reads as false.
        if (stop) return end_connection(End::stop, {});
        for (std::promise<bool>& reply : retires) {
          send(std::string(kRetireFrame), false);
          // A reply already pending is let go unanswered; its caller reads that as false.
          pending_retire_.emplace(std::move(reply));
        }
        if (closed) end_connection(End::stop, {});
        return;
      case Phase::waiting:
        for (std::promise<bool>& reply : retires) reply.set_value(false);
        if (stop || closed) {
          // The retry timer is dropped and attempt() sees the stop flag and finishes, so a stop
          // need not sit out the wait, not even the one after a take-over.
          timer_.cancel();
          attempt();
        }
        return;
      case Phase::closing:
        // Nothing to do yet: closed() leads to finish() or reconnect_wait(), and both deal with
        // the stop flag and the queued retires.
        return;
      case Phase::done:
        for (std::promise<bool>& reply : retires) reply.set_value(false);
        return;
    }
  }

  // One write at a time, in the order queued. An answer that fails to go out ends the connection
  // with the socket's reason; the link's own frames with "send failed".
  void send(std::string text, bool answer) {
    writes_.emplace_back(std::move(text), answer);
    pump_writes();
  }

  void pump_writes() {
    // Beast allows only one write in progress on a stream, so `writing_` holds the rest back until
    // the completion calls this again.
    if (writing_ || writes_.empty() || phase_ != Phase::connected) return;
    writing_ = true;
    auto [text, answer] = std::move(writes_.front());
    writes_.pop_front();
    socket_->write(std::move(text), [self = shared_from_this(), gen = gen_, answer](const boost::system::error_code& ec) {
      if (gen != self->gen_) return;
      self->writing_ = false;
      if (self->phase_ != Phase::connected) return;
      if (ec) return self->end_connection(End::lost, answer ? relay_close_text(ec) : std::string("send failed"));
      self->pump_writes();
    });
  }

  void end_connection(End end, std::string reason) {
    if (phase_ != Phase::connected) return;
    // Set first, so that read, write and ping completions arriving from now on are ignored and a
    // second call returns at once.
    phase_ = Phase::closing;
    end_ = end;
    end_reason_ = std::move(reason);
    ping_timer_.cancel();
    if (pending_retire_) {
      // A retire succeeds only when the relay closes with the switch code; any other end answers
      // false.
      pending_retire_->set_value(end == End::switched);
      pending_retire_.reset();
    }
    // Answers still being made are lost with their connection, never sent on a later one.
    close_outbox();
    writes_.clear();
    const websocket::close_reason close =
        end == End::stop ? websocket::close_reason(websocket::close_code::normal, "remote off") : websocket::close_reason();
    auto self = shared_from_this();
    const std::uint64_t gen = gen_;
    // A relay that never answers the Close cannot hold the link.
    timer_.expires_after(options_.connect_timeout);
    timer_.async_wait([self, gen](const boost::system::error_code& ec) {
      if (ec || gen != self->gen_ || self->phase_ != Phase::closing) return;
      // Aborting makes the pending close complete with an error, so closed() still runs, by the
      // same path as after an answered Close.
      self->socket_->abort();
    });
    socket_->close(close, [self, gen] {
      if (gen != self->gen_ || self->phase_ != Phase::closing) return;
      self->closed();
    });
  }

  void closed() {
    timer_.cancel();
    drop_socket();
    switch (end_) {
      case End::stop:
        return finish();
      case End::taken_over:
        lost_ = false;
        taken_over_ = true;
        report_taken_over(*status_);
        break;
      case End::switched:
        lost_ = false;
        report_switching_address(*status_);
        break;
      case End::lost:
        // Stays set through later attempts and allows quiet failures; a take-over or a switch
        // clears it.
        lost_ = true;
        report_connection_lost(*status_, end_reason_);
        break;
    }
    reconnect_wait();
  }

  void reconnect_wait() {
    if (stop_requested()) return finish();
    phase_ = Phase::waiting;
    // The count starts at 1, so the first failure uses exponent 0 and the fourth exponent 3: with
    // a base of 1 s and a larger cap, 8 s before jitter. After a connection the count is 0 and the
    // exponent again 0.
    const std::chrono::nanoseconds delay =
        taken_over_ ? std::chrono::nanoseconds(kTakeOverWait)
                    : relay_backoff(attempts_ == 0 ? 0 : attempts_ - 1, jitter(), options_.backoff_base,
                                    options_.backoff_cap);
    set_retry_delay(*status_, taken_over_, delay);
    // Cleared once used, so that the long wait applies to this round only.
    taken_over_ = false;
    const std::uint64_t gen = gen_;
    timer_.expires_after(delay);
    timer_.async_wait([self = shared_from_this(), gen](const boost::system::error_code& ec) {
      if (ec || gen != self->gen_ || self->phase_ != Phase::waiting) return;
      self->attempt();
    });
    // A Retire that came meanwhile is answered now.
    on_control();
  }

  // The single way out, harmless when called twice. It invalidates completions, drops the socket
  // and outbox, answers open retires with false and lets the thread's loop run dry.
  void finish() {
    if (phase_ == Phase::done) return;
    phase_ = Phase::done;
    ++gen_;
    timer_.cancel();
    ping_timer_.cancel();
    drop_socket();
    close_outbox();
    if (pending_retire_) {
      pending_retire_->set_value(false);
      pending_retire_.reset();
    }
    report_off(*status_);
    std::deque<std::promise<bool>> retires;
    {
      std::lock_guard<std::mutex> guard(control_->mutex);
      // Emptied under the same lock that takes the last retires: a retire() is either in this
      // queue and answered below, or finds no wake and returns false itself.
      control_->wake = nullptr;
      retires.swap(control_->retires);
    }
    for (std::promise<bool>& reply : retires) reply.set_value(false);
    // Without the guard, run() returns once the cancelled operations have delivered their
    // completions.
    guard_.reset();
  }

  void drop_socket() {
    if (!socket_) return;
    socket_->abort();
    socket_.reset();
  }

  void close_outbox() {
    if (!outbox_) return;
    outbox_->close();
    outbox_.reset();
  }

  asio::io_context& ioc_;
  // Keeps run() from returning while the link waits for the pool and has no operation of its own
  // pending.
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::shared_ptr<BridgeState> state_;
  RelayOptions options_;
  std::shared_ptr<SharedRelayStatus> status_;
  std::shared_ptr<LinkControl> control_;
  asio::steady_timer timer_;
  asio::steady_timer ping_timer_;

  Phase phase_ = Phase::preparing;
  std::uint64_t gen_ = 0;  // completions of an earlier attempt or connection are ignored
  // Failed attempts since the last connection.
  std::uint32_t attempts_ = 0;
  bool lost_ = false;
  bool taken_over_ = false;

  std::shared_ptr<LinkSocket> socket_;
  std::shared_ptr<RelayOutbox> outbox_;
  // Each text with a flag telling whether it is an answer to a request, which decides the reason
  // given if its write fails.
  std::deque<std::pair<std::string, bool>> writes_;
  bool writing_ = false;
  std::optional<Clock::time_point> ping_sent_;
  Clock::time_point next_tick_;
  std::optional<std::promise<bool>> pending_retire_;
  End end_ = End::lost;
  std::string end_reason_;
};

}  // namespace

std::string relay_error_text(const RelayConnectError& error) {
  switch (error.kind) {
    case RelayConnectError::Kind::io: {
      const std::string message = ascii_lower(error.message);
      // The code counts as well as the words: glibc says "Host not found (authoritative)".
      const bool unresolved = error.code == asio::error::host_not_found ||
                              error.code == asio::error::host_not_found_try_again ||
                              error.code == asio::error::no_data;
      // Tested before "refused" and the general text. The words are searched in lower case because
      // lookup errors are phrased differently between systems.
      if (unresolved || contains(message, "no such host") || contains(message, "not known") ||
          contains(message, "resolve") || contains(message, "11001") || contains(message, "dns")) {
        return "The relay address doesn't resolve yet (not deployed).";
      }
      if (contains(message, "refused")) return "The relay refused the connection.";
      return std::string(kUnreachable);
    }
    case RelayConnectError::Kind::tls:
      return "Couldn't make a secure connection to the relay.";
    case RelayConnectError::Kind::http:
      if (error.status == 401) return "The relay didn't accept this device. Try rotating the address.";
      if (error.status == 404 || error.status == 405 || error.status == 426) return "The relay isn't live yet.";
      if (error.status == 410) return "This address was retired. Rotate to get a new one.";
      // Takes the statuses below 500 not named above, such as 403 or a redirect; from 500 on the
      // relay is said not to be answering.
      if (error.status < 500) return "The relay refused the connection (HTTP " + std::to_string(error.status) + ").";
      return "The relay isn't answering right now (HTTP " + std::to_string(error.status) + ").";
    case RelayConnectError::Kind::other:
      break;
  }
  return std::string(kUnreachable);
}

std::string relay_close_text(const boost::system::error_code& error) {
  // These must come before the category tests, since end of file or a closed descriptor would
  // otherwise read as "network error".
  if (error == websocket::error::closed || error == asio::error::eof || error == asio::error::not_connected ||
      error == asio::error::bad_descriptor || error == ssl::error::stream_truncated) {
    return "closed";
  }
  // Both belong to the WebSocket category, so they are picked out before it is turned into
  // "protocol error".
  if (error == websocket::error::message_too_big || error == websocket::error::buffer_overflow) return "error";
  if (error.category() == websocket_category()) return "protocol error";
  if (error.category() == boost::system::system_category() || error.category() == boost::system::generic_category() ||
      error.category() == asio::error::get_misc_category()) {
    return "network error";
  }
  return "error";
}

std::chrono::nanoseconds relay_backoff(std::uint32_t exponent, double r, std::chrono::nanoseconds base,
                                       std::chrono::nanoseconds cap) {
  using Rep = std::chrono::nanoseconds::rep;
  constexpr Rep kMax = std::numeric_limits<Rep>::max();
  const Rep factor = Rep{1} << std::min<std::uint32_t>(exponent, 16);
  const Rep b = std::max<Rep>(base.count(), 0);
  // The division tests for overflow before multiplying; a product that would not fit becomes the
  // maximum and is then cut to the cap.
  const Rep d = std::min(b > kMax / factor ? kMax : b * factor, std::max<Rep>(cap.count(), 0));
  const double clamped = std::isnan(r) ? 0.0 : std::clamp(r, 0.0, 1.0);
  const double scaled = static_cast<double>(d) * (0.5 + 0.5 * clamped);
  // As a double the maximum rounds up to 2^63, which does not fit the integer, so converting it
  // would be undefined.
  if (scaled >= static_cast<double>(kMax)) return std::chrono::nanoseconds(kMax);
  return std::chrono::nanoseconds(static_cast<Rep>(scaled));
}

RelayStatus initial_relay_status(const std::filesystem::path& library) {
  RelayStatus status;
  status.state = RelayState::off;
  status.detail = "Remote is off.";
  status.base = relay_base_url(library);
  // Only reads: with no stored device the id stays empty, and no identity is written just to show
  // a status.
  if (const std::optional<Device> device = read_relay_device(library)) status.device_id = device->device_id;
  status.public_url = relay_public_url(status.base, status.device_id);
  return status;
}

RelayHandle::RelayHandle(std::shared_ptr<LinkControl> control, std::shared_ptr<SharedRelayStatus> status)
    : control_(std::move(control)), status_(std::move(status)) {}
RelayHandle::RelayHandle(RelayHandle&&) noexcept = default;

RelayHandle& RelayHandle::operator=(RelayHandle&& other) noexcept {
  if (this != &other) {
    // The link held so far is told to stop before its control block is replaced; afterwards this
    // handle could no longer reach it.
    signal_stop();
    control_ = std::move(other.control_);
    status_ = std::move(other.status_);
  }
  return *this;
}

RelayHandle::~RelayHandle() { signal_stop(); }

// Asks and does not wait, so a destroyed handle leaves the thread to wind down by itself. A
// moved-from handle has no control block and does nothing.
void RelayHandle::signal_stop() {
  if (!control_) return;
  std::lock_guard<std::mutex> guard(control_->mutex);
  control_->stop = true;
  control_->commands_closed = true;
  control_->signal();
}

// True only if the relay closes with the switch code within `limit`. False covers a link that is
// stopping, ended or not yet begun, one that is waiting to retry, and a relay that is too slow;
// after a timeout the frame may still go out.
bool RelayHandle::retire(std::chrono::milliseconds limit) {
  if (!control_) return false;
  std::promise<bool> reply;
  std::future<bool> answer = reply.get_future();
  {
    std::lock_guard<std::mutex> guard(control_->mutex);
    if (control_->commands_closed || !control_->wake) return false;
    control_->retires.push_back(std::move(reply));
    control_->signal();
  }
  if (answer.wait_for(limit) != std::future_status::ready) return false;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;  // let go unanswered
  }
}

// Returns true when the thread has let go of the link and its io_context within `limit`. Request
// tasks already on the blocking pool are not waited for.
bool RelayHandle::stop_and_wait(std::chrono::milliseconds limit) {
  if (!control_) return true;
  signal_stop();
  std::unique_lock<std::mutex> lock(control_->mutex);
  return control_->ended_cv.wait_for(lock, limit, [&] { return control_->ended; });
}

RelayHandle start_relay_link(std::shared_ptr<BridgeState> state, RelayOptions options) {
  RelayStatus initial = initial_relay_status(state->library_dir);
  initial.state = RelayState::connecting;
  initial.detail = "Connecting to the Ulvane relay...";
  auto status = std::make_shared<SharedRelayStatus>(std::move(initial));
  auto control = std::make_shared<LinkControl>();
  // The wake exists before the thread runs, so a stop sent at once is seen by the first attempt.
  const auto body = [state = std::move(state), options, status, control]() mutable {
    platform::set_current_thread_name("ulvane-relay");
    {
      asio::io_context ioc(1);
      // Declared after the io_context, so this reference goes first: the link's timers need a
      // living context when they are destroyed.
      auto link = std::make_shared<RelayLink>(ioc, std::move(state), options, status, control);
      link->begin();
      ioc.run();
    }
    std::lock_guard<std::mutex> guard(control->mutex);
    control->ended = true;
    control->ended_cv.notify_all();
  };
  try {
    std::thread(body).detach();
  } catch (const std::system_error&) {
    // No thread means no link, so the status is set to off and `ended` is set here;
    // stop_and_wait() then returns at once. Nobody can be waiting yet, as the handle is made
    // below.
    report_off(*status);
    std::lock_guard<std::mutex> guard(control->mutex);
    control->ended = true;
  }
  return RelayHandle(control, status);
}

}  // namespace ulvane
