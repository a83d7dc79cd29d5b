// One MCP session over newline-delimited JSON-RPC: the handshake, then every request as a task of
// its own against the Library behind SessionLibrary. Input and output are streams, so the session runs
// on the process's standard input and output as well as on strings in a test.
#pragma once

#include <chrono>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "core/base/json_text.hpp"
#include "mcp_session/session_library.hpp"

namespace ulvane {

struct McpServerConfig {
  std::string instance_id;
  std::optional<std::string> bot;  // the settled --bot value
  OrderedJson tools;               // the tool list, built once; its names are the tools served
};

struct SessionLimits {
  size_t max_line_bytes = 16 * 1024 * 1024;
  size_t max_workers = 16;
  size_t max_queued = 64;
  // How long the end of input waits for calls still running; beyond the Library's own answer limits.
  std::chrono::milliseconds drain = std::chrono::seconds(150);
};

struct SessionEnd {
  enum class Kind {
    ended,       // the input ended after set-up; every answer was written
    not_set_up,  // the input ended before the connection was set up
    failed,      // the output could not be written
  };
  Kind kind = Kind::ended;
  std::string error;     // the description that follows "Error: " when not ended
  size_t abandoned = 0;  // calls still running when the wait at the end ran out
};

class McpServer {
 public:
  McpServer(McpServerConfig config, std::shared_ptr<SessionLibrary> backend, SessionLimits limits = {});
  ~McpServer();

  // Serves until the input ends, then waits (bounded) for the running calls and returns.
  SessionEnd serve(std::istream& in, std::ostream& out);

  struct Session;

 private:
  class LineHandler;

  std::shared_ptr<Session> s_;
  SessionLimits limits_;
};

}  // namespace ulvane
