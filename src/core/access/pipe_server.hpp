// The lock holder's end of the Library pipe. The thread "ulvane-pipe" accepts connections on the
// Library's socket, refuses peers of another user, and gives each connection a thread of its own that
// reads one request at a time, has the dispatch answer it and writes the answer back. A connection
// thread answers its own requests, so a "hello" never waits behind slow calls on other connections.
//
// Dropping the PipeServer stops it: the stop signal ends every wait at once (the accept, idle reads,
// the pauses between retries), the socket file is removed, requests still being answered get up to
// the drain limit to finish (their answers are not sent), and connections left after that are shut.
// A request that outlives the drain keeps its own share of the dispatch (and so of the Core).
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
