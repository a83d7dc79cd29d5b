// One MCP session over newline-delimited JSON-RPC: the handshake, then every request as a task of
// its own against the Library behind SessionLibrary. Input and output are streams, so the session runs
// on the process's standard input and output as well as on strings in a test.
#pragma once

#include <chrono>
#include <functional>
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
  // Builds the tool list (its names are the tools served). Called once, after the initialize answer
  // is out, since the handshake does not need it.
  std::function<OrderedJson()> tools;
  // The Library is still opening: the handshake is answered meanwhile, and every later request (and
  // the connected notice) waits for library_opened() or library_failed().
  bool library_opening = false;
  // Starts the Library's open. Called once: after the initialize answer is out, else after the first
  // other line, else at the end of input. Until then the process does only what the handshake needs,
  // so the open's work does not delay the first answer.
  std::function<void()> start_opening = nullptr;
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

  // The Library opened; the instance id was taken after the open. Waiting requests go on.
  void library_opened(std::string instance_id);
  // The Library could not be opened: waiting requests get no answer and nothing more is written, so
  // the program can end with its note while the session still reads.
  void library_failed();

  struct Session;

 private:
  class LineHandler;

  std::shared_ptr<Session> s_;
  SessionLimits limits_;
};

}  // namespace ulvane
