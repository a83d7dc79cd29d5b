// The lock holder's end of the Library pipe. The thread "ulvane-pipe" accepts connections on the
// Library's socket, refuses peers of another user, and gives each connection a thread of its own that
// reads one request at a time, has the dispatch answer it and writes the answer back. A connection
// thread answers its own requests, so a "hello" never waits behind slow calls on other connections.
//
// Dropping the PipeServer stops it cleanly: the stop signal ends the accept wait and the pauses
// between retries at once and the socket file is removed, so no new client finds it. Each connection
// then stops receiving: a request its client had sent is still read, run and answered, and one sent
// from then on fails on the client's side as never sent, so the client knows to send it to the next
// holder. The stop returns once every connection has answered what it read and ended; each of those
// steps is bounded (a frame's body, the answer's write), and what runs meanwhile is the Core's writer,
// which runs its queued jobs before the lock is let go in any case.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "core/access/pipe_protocol.hpp"
#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "platform/local_socket.hpp"

namespace ulvane {

// Answers one request value with the reply value. Runs on a connection's thread; may block; an
// exception becomes the "Pipe task failed" error answer.
using PipeDispatch = std::function<Json(Json request)>;

// At most this many connections are served at once; later clients wait in the socket's queue.
inline constexpr std::size_t kMaxPipeConnections = 254;

struct PipeServerState;

class PipeServer {
 public:
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;
  ~PipeServer();

  // Listens at `socket_path` (its folder checked and created as the user's private socket folder).
  // When this returns, clients can connect. Failures: internal "Couldn't open the Ulvane pipe <name>:
  // <error>." and, when no thread can be started, the disk error.
  static Result<std::unique_ptr<PipeServer>> start(std::filesystem::path socket_path, PipeDispatch dispatch,
                                                   const PipeTimings& timings = {});

  // The socket path, shown as the pipe name.
  const std::filesystem::path& name() const { return name_; }

 private:
  PipeServer() = default;
  std::filesystem::path name_;
  std::shared_ptr<PipeServerState> state_;
  std::thread thread_;
};

}  // namespace ulvane
