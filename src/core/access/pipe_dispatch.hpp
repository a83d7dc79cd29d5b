// Answering one request that the pipe server has read, for the Library of a Core that holds the lock:
// the version is checked, the caller built from `bot` and `session`, and the operation run through
// the Core's submitters ("hello" touches neither the writer thread nor any lock, so it is answered
// even while the writer is busy). Never fails: every problem becomes an error reply carrying the
// whole tool error object.
#pragma once

#include <memory>

#include "core/access/pipe_server.hpp"
#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

class Core;

// The reply to one request value. Blocking: waits for the writer thread without a time limit.
Json pipe_dispatch(Core& core, const Json& request);

// The pipe server of a Core that holds the lock, on its Library's socket, answered by pipe_dispatch;
// the server keeps the Core for as long as it or a request it answers runs. A read-only Core gives
// `locked` with its read-only message and starts nothing. Blocking.
Result<std::unique_ptr<PipeServer>> start_pipe_server(std::shared_ptr<Core> core);

}  // namespace ulvane
