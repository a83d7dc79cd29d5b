// ulvane-mcp from its arguments to its exit code: the command line, opening the Library through
// the process's one backend, the session on standard input and output, and the release.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/json_text.hpp"
#include "mcp_session/command_line.hpp"
#include "mcp_session/session_library.hpp"
#include "mcp_session/mcp_server.hpp"

namespace ulvane {

struct McpProgramParts {
  // The process's one backend on the Library folder; nothing is opened until it is asked to.
  std::function<std::shared_ptr<SessionLibrary>(const std::string& library)> make_backend;
  // The 23 tool definitions, built once.
  std::function<OrderedJson()> build_tools;
  // --http: serves the remote endpoint through the opened backend; the exit code when it ends.
  std::function<int(const std::string& library, const std::shared_ptr<SessionLibrary>& backend, std::ostream& err)>
      serve_http;
  // The process id and the clock's now make the instance id.
  long long pid = 0;
  EnvLookup env;
  // Ends the process at once with this code: a Library that fails to open while the session is
  // already reading. Without it the session reads to the end of its input first.
  std::function<void(int code)> end_process;
  SessionLimits limits;
};

struct McpProgramEnd {
  int code = 0;
  // Calls that outlived the wait at the end still hold threads: the process must end without
  // running static destructors under them.
  bool threads_left = false;
};

McpProgramEnd run_mcp_program(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                              std::ostream& err, const McpProgramParts& parts);

}  // namespace ulvane
