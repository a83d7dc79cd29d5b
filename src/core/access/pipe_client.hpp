// The forwarding end of the Library pipe. `pipe_hello` connects to the holder's socket, makes sure the
// process behind it runs as this user and serves this Library, and gives a PipeClient; `pipe_request`
// then carries one request at a time and says, when it fails, whether the holder can have run it:
//   NotSent     the request never reached the holder; sending it again is safe.
//   AnswerLost  the whole request went out but no usable answer came back; the holder may have run it.
//   Holder      the holder answered with an error (rebuilt into the CoreError it sent).
// A connection on which anything went wrong (a failed write or read, a time-out, an answer with
// another id, a request abandoned half-way) is closed, so no later request can read an earlier answer;
// the next request connects again, and says hello on the new connection before it sends anything: a
// holder being killed can still take a connection into its socket's queue that it will never read, and
// a write sent into it could not be told from one the holder ran.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/error.hpp"
#include "core/access/pipe_protocol.hpp"
#include "core/base/json_text.hpp"
#include "platform/local_socket.hpp"

namespace ulvane {

enum class PipeErrorKind { NotSent, AnswerLost, Holder };

struct PipeError {
  PipeErrorKind kind = PipeErrorKind::NotSent;
  std::string text;   // NotSent, AnswerLost
  CoreError error;    // Holder

  static PipeError not_sent(std::string t) { return {PipeErrorKind::NotSent, std::move(t), {}}; }
  static PipeError answer_lost(std::string t) { return {PipeErrorKind::AnswerLost, std::move(t), {}}; }
  static PipeError holder(CoreError e) { return {PipeErrorKind::Holder, {}, std::move(e)}; }

  // The text, or the holder's error's display text.
  std::string display() const;
};

class PipeClient {
 public:
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  // The holder's socket path (the pipe name in every text).
  const std::filesystem::path& pipe_name() const { return name_; }
  // From the hello answer's `pid`; 0 when it carried none.
  std::uint64_t holder_pid() const { return holder_pid_; }

 private:
  friend std::expected<std::shared_ptr<PipeClient>, PipeError> pipe_hello(const std::filesystem::path& library,
                                                                          const PipeTimings& timings);
  friend std::expected<Json, PipeError> pipe_request(PipeClient& client, Json request);
  PipeClient() = default;

  std::filesystem::path name_;
  std::string key_;  // the Library key every hello answer must carry
  PipeTimings timings_;
  std::mutex conn_mutex_;  // held from a request's write until its answer has been read
  platform::LocalStream conn_;
  std::atomic<std::uint64_t> next_id_{1};
  std::uint64_t holder_pid_ = 0;
};

// Connects and says hello. Fails only with NotSent or Holder. Blocking: up to the busy window, the
// send limit and the answer limit of `timings`, which the client keeps for all its requests.
std::expected<std::shared_ptr<PipeClient>, PipeError> pipe_hello(const std::filesystem::path& library,
                                                                  const PipeTimings& timings = {});

// Sends one request object (its `v` and `id` are set here) and gives the answer's `result` (null when
// it has none). Any number of threads may call it at once; they go one at a time.
std::expected<Json, PipeError> pipe_request(PipeClient& client, Json request);

}  // namespace ulvane
