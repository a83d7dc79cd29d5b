/*
 * Carries JSON requests to the lock holder over a local socket, one exchange at a time. pipe_hello
 * opens a checked connection, stores it in a new client and sends the hello through pipe_request,
 * the same path later requests take. pipe_request reopens a closed connection with a hello of its
 * own, then writes the request and reads the answer under the client's mutex. The point at which a
 * step fails decides the error kind: before the request is fully written it is NotSent, afterwards
 * AnswerLost.
 */
#include "core/access/pipe_client.hpp"

#include <fmt/format.h>

#include "core/access/pipe_protocol.hpp"
#include "core/tools/tool_error.hpp"

namespace ulvane {

std::string PipeError::display() const { return kind == PipeErrorKind::Holder ? core_error_display(error) : text; }

namespace {

// Chooses only the wording of a failed connect; the checks are the same for both.
enum class Opening { hello, reconnect };

// Connects to the socket and checks who serves it: the folder must be this user's private one, and
// the process at the other end must run as this user. Nothing is written before both checks pass.
std::expected<platform::LocalStream, PipeError> open_checked(const std::filesystem::path& name,
                                                             std::chrono::milliseconds busy_window, Opening why) {
  const std::string shown = name.string();
  // This comes before the connect, so a folder that fails the check is never connected through.
  if (auto ok = platform::check_user_socket_folder(name.parent_path()); !ok) {
    return std::unexpected(PipeError::not_sent(fmt::format("Couldn't check who serves {}: {}.", shown, ok.error())));
  }
  auto conn = platform::connect_local(name, busy_window);
  if (!conn) {
    std::string err = platform::error_text(conn.error());
    return std::unexpected(PipeError::not_sent(why == Opening::hello
                                                   ? fmt::format("No Ulvane server answers on {}: {}.", shown, err)
                                                   : fmt::format("The Ulvane server is gone: {}.", err)));
  }
  auto peer = conn->peer();
  if (!peer) {
    return std::unexpected(PipeError::not_sent(
        fmt::format("Couldn't check who serves {}: {}.", shown, platform::error_text(peer.error()))));
  }
  if (peer->uid != platform::effective_user_id()) {
    return std::unexpected(PipeError::not_sent(
        fmt::format("The Ulvane pipe {} belongs to another user, so nothing was sent to it.", shown)));
  }
  return std::move(*conn);
}

// Closes the connection unless the exchange got to its end: a request abandoned between its write
// and its answer must not leave that answer for the next request to read.
class ExchangeGuard {
 public:
  explicit ExchangeGuard(platform::LocalStream& conn) : conn_(conn) {}
  ExchangeGuard(const ExchangeGuard&) = delete;
  ExchangeGuard& operator=(const ExchangeGuard&) = delete;
  // Runs on every early return, and also when an exception leaves the exchange half-way.
  ~ExchangeGuard() {
    if (!done_) conn_.close();
  }
  void done() { done_ = true; }

 private:
  platform::LocalStream& conn_;
  bool done_ = false;
};

// One request and its answer on `conn`: the answer, or the failure as the pipe tells it.
std::expected<Json, PipeError> exchange(platform::LocalStream& conn, const Json& request, const PipeTimings& timings) {
  // A failed write means the frame did not go out whole, so it counts as NotSent. From the read
  // onwards every failure is AnswerLost, since the holder may already have acted on the request.
  if (auto w = write_frame(conn, request, platform::deadline_after(timings.request_send)); !w) {
    return std::unexpected(PipeError::not_sent("Couldn't send to the Ulvane server: " + w.error().text + "."));
  }
  FrameRead r = read_frame(conn, platform::deadline_after(timings.answer), nullptr, timings.frame_body);
  switch (r.kind) {
    case FrameReadKind::value:
      return std::move(r.value);
    case FrameReadKind::timed_out:
      return std::unexpected(PipeError::answer_lost("The Ulvane server didn't answer in time."));
    case FrameReadKind::end_of_stream:
      return std::unexpected(PipeError::answer_lost("The Ulvane server closed the connection before answering."));
    // Both kinds leave the switch for the shared return below, which adds the reader's own error
    // text.
    case FrameReadKind::stopped:
    case FrameReadKind::error:
      break;
  }
  return std::unexpected(PipeError::answer_lost("The Ulvane server stopped while answering: " + r.error + "."));
}

// A result that is no object, or whose `library_key` is missing or not text, counts as an answer
// for another Library.
bool answers_for(const Json& hello_result, const std::string& key) {
  auto k = hello_result.is_object() ? hello_result.find("library_key") : hello_result.end();
  return hello_result.is_object() && k != hello_result.end() && k->is_string() && k->get<std::string>() == key;
}

// A missing, negative or non-integer `pid` gives 0, the value that stands for no known holder.
std::uint64_t pid_of(const Json& hello) {
  auto it = hello.find("pid");
  if (it == hello.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

}  // namespace

std::expected<std::shared_ptr<PipeClient>, PipeError> pipe_hello(const std::filesystem::path& library,
                                                                  const PipeTimings& timings) {
  const std::string key = library_key_of(library);
  auto client = std::shared_ptr<PipeClient>(new PipeClient());
  client->name_ = platform::user_socket_folder_path() / ("ulvane-" + key + ".sock");
  client->key_ = key;
  client->timings_ = timings;

  auto conn = open_checked(client->name_, timings.busy_window, Opening::hello);
  if (!conn) return std::unexpected(conn.error());
  // Storing the open connection first makes pipe_request skip its reconnect branch, so the hello
  // below is not preceded by another one. No lock is needed, as no other thread has the client
  // yet.
  client->conn_ = std::move(*conn);

  auto answer = pipe_request(*client, pipe_hello_request());
  if (!answer) {
    PipeError e = answer.error();
    // Only the hello was lost here and no request of the caller's has gone out, so the caller may
    // safely try again.
    if (e.kind == PipeErrorKind::AnswerLost) e.kind = PipeErrorKind::NotSent;
    return std::unexpected(std::move(e));
  }
  if (!answers_for(*answer, key)) {
    return std::unexpected(PipeError::not_sent("The Ulvane pipe answered for a different library."));
  }
  client->holder_pid_ = pid_of(*answer);
  return client;
}

std::expected<Json, PipeError> pipe_request(PipeClient& client, Json request) {
  // Ids are taken before the lock, so with several threads they may go out of order; replies are
  // compared for equality only, which makes that harmless.
  const std::uint64_t id = client.next_id_.fetch_add(1);
  // Setting members by key needs an object; any other kind of value is replaced by an empty one.
  if (!request.is_object()) request = Json::object();
  request["v"] = kPipeProtocolVersion;
  request["id"] = id;

  Json reply;
  {
    // Held across the reconnect and the whole exchange, so that two threads cannot interleave
    // frames or read each other's answers.
    std::lock_guard lock(client.conn_mutex_);
    if (!client.conn_.is_open()) {
      auto conn = open_checked(client.name_, client.timings_.busy_window, Opening::reconnect);
      if (!conn) return std::unexpected(conn.error());
      // Nothing goes out on a new connection until the holder has answered on it.
      Json hello = pipe_hello_request();
      // The hello takes an id of its own, so its answer cannot pass for the request's: if the
      // request has 8, the hello may have 9.
      const std::uint64_t hello_id = client.next_id_.fetch_add(1);
      hello["v"] = kPipeProtocolVersion;
      hello["id"] = hello_id;
      auto greeted = exchange(*conn, hello, client.timings_);
      // Any failed hello is NotSent, because the caller's request is still unwritten. The new
      // connection is stored only after this test, so the client stays closed and the next request
      // connects afresh.
      if (!greeted || !reply_matches(*greeted, hello_id) || !reply_succeeded(*greeted) ||
          !answers_for(greeted->value("result", Json(nullptr)), client.key_)) {
        return std::unexpected(
            PipeError::not_sent("The Ulvane server is gone: it took the connection but didn't answer."));
      }
      client.conn_ = std::move(*conn);
    }

    ExchangeGuard guard(client.conn_);
    auto answer = exchange(client.conn_, request, client.timings_);
    if (!answer) return std::unexpected(std::move(answer.error()));
    reply = std::move(*answer);
    // An answer to some other request means this connection is out of step: drop it with the guard.
    if (!reply_matches(reply, id)) return std::unexpected(PipeError::answer_lost("The Ulvane server sent a mismatched answer."));
    // Reached for error replies too: the holder's refusal is a complete answer, so the connection
    // stays open for the next request.
    guard.done();
  }

  if (reply_succeeded(reply)) {
    auto it = reply.find("result");
    return it == reply.end() ? Json(nullptr) : std::move(*it);
  }
  auto it = reply.find("error");
  // A failed reply without an `error` member still becomes a Holder error, built from null.
  return std::unexpected(PipeError::holder(error_from_json(it == reply.end() ? Json(nullptr) : *it)));
}

}  // namespace ulvane
