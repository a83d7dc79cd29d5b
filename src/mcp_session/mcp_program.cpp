#include "mcp_session/mcp_program.hpp"

#include <chrono>
#include <future>

#include "mcp_session/caller_identity.hpp"
#include "mcp_session/instance_id.hpp"

namespace ulvane {

McpProgramEnd run_mcp_program(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                              std::ostream& err, const McpProgramParts& parts) {
  const ParsedArgs parsed = parse_args(args, parts.env);
  if (std::holds_alternative<ShowHelp>(parsed)) {
    out << kUsageText << '\n' << std::flush;
    return {0, false};
  }
  if (std::holds_alternative<ShowVersion>(parsed)) {
    out << version_text() << '\n' << std::flush;
    return {0, false};
  }
  if (const auto* usage = std::get_if<UsageError>(&parsed)) {
    err << "ulvane-mcp: " << usage->message << '\n' << std::flush;
    return {2, false};
  }
  const McpArgs& a = std::get<McpArgs>(parsed);

  // The tool list needs nothing of the Library, so it is built while the Library opens.
  std::future<OrderedJson> tools = std::async(std::launch::deferred, parts.build_tools);
  try {
    tools = std::async(std::launch::async, parts.build_tools);
  } catch (const std::system_error&) {
    // No thread to spare: it is built after the open instead.
  }
  const std::shared_ptr<SessionLibrary> backend = parts.make_backend(a.library);
  if (const Status opened = backend->open(); !opened) {
    err << "ulvane-mcp: can't open library " << a.library << ": " << core_error_display(opened.error()) << '\n'
        << std::flush;
    return {1, false};
  }

  if (a.http) {
    if (!parts.serve_http) {
      err << "Error: the remote bridge (--http) is not part of this program.\n" << std::flush;
      return {1, false};
    }
    return {parts.serve_http(a.library, backend, err), false};
  }

  McpServerConfig config;
  config.bot = settle_bot_option(a.bot);
  config.tools = tools.get();
  config.instance_id = instance_id(parts.pid, std::chrono::system_clock::now());
  McpServer server(std::move(config), backend, parts.limits);
  const SessionEnd end = server.serve(in, out);

  if (end.kind == SessionEnd::Kind::not_set_up) {
    // Nothing was served, so the Library's lock and handles simply go with the process.
    err << "Error: " << end.error << '\n' << std::flush;
    return {1, false};
  }
  if (end.abandoned > 0) {
    err << "ulvane-mcp: " << end.abandoned
        << (end.abandoned == 1 ? " call was still running when the wait at the end of input ran out; its answer "
                                 "is not sent.\n"
                               : " calls were still running when the wait at the end of input ran out; their "
                                 "answers are not sent.\n")
        << std::flush;
  }
  backend->release();
  if (end.kind == SessionEnd::Kind::failed) {
    err << "Error: " << end.error << '\n' << std::flush;
    return {1, end.abandoned > 0};
  }
  return {0, end.abandoned > 0};
}

}  // namespace ulvane
