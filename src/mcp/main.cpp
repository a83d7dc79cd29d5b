// ulvane-mcp: the MCP server that AI tools start, over standard input and output.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "bridge/http_mode.hpp"
#include "core/tools/tool_list.hpp"
#include "mcp/backend_session_library.hpp"
#include "mcp_session/mcp_program.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  using namespace ulvane;
  // cin then reads fd 0 through its own buffer, so a line is taken as soon as it arrives.
  std::ios::sync_with_stdio(false);
  platform::keep_freed_memory_for_reuse();

  McpProgramParts parts;
  parts.make_backend = make_backend_session_library;
  parts.build_tools = build_tool_list;
  parts.serve_http = [](const std::string& library, const std::shared_ptr<SessionLibrary>& backend,
                        std::ostream& err) { return serve_http_mode(library, backend, err); };
  parts.pid = static_cast<long long>(platform::current_process_id());
  parts.env = platform::environment_variable;
  parts.end_process = [](int code) {
    std::cerr.flush();
    std::_Exit(code);
  };

  const std::vector<std::string> args(argv + 1, argv + argc);
  const McpProgramEnd end = run_mcp_program(args, std::cin, std::cout, std::cerr, parts);
  if (end.threads_left) {
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(end.code);
  }
  return end.code;
}
