#include "mcp_session/mcp_program.hpp"

#include <chrono>
#include <optional>
#include <thread>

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

  const std::shared_ptr<SessionLibrary> backend = parts.make_backend(a.library);
  const auto open_note = [&](const CoreError& e) {
    err << "ulvane-mcp: can't open library " << a.library << ": " << core_error_display(e) << '\n' << std::flush;
  };

  if (a.http) {
    // The endpoint serves nothing before the Library is open.
    if (const Status opened = backend->open(); !opened) {
      open_note(opened.error());
      return {1, false};
    }
    if (!parts.serve_http) {
      err << "Error: the remote bridge (--http) is not part of this program.\n" << std::flush;
      return {1, false};
    }
    return {parts.serve_http(a.library, backend, err), false};
  }

  McpServerConfig config;
  config.bot = settle_bot_option(a.bot);
  config.library_opening = true;
  // The client's handshake needs nothing of the Library, so it is answered first and the Library opens
  // after it (the server says when); every later request waits for the open (lock, journal, index,
  // recovery).
  std::optional<Status> opened;
  McpServer* serving = nullptr;  // set before the session starts, which is what starts the open
  const auto open_library = [&] {
    Status status = backend->open();
    opened = status;
    if (!status) {
      serving->library_failed();
      open_note(status.error());
      if (parts.end_process) parts.end_process(1);
    } else {
      serving->library_opened(instance_id(parts.pid, std::chrono::system_clock::now()));
    }
  };
  std::jthread opener;
  config.start_opening = [&] {
    try {
      opener = std::jthread(open_library);
    } catch (const std::system_error&) {
      // No thread to spare: the Library opens on the reading thread.
      open_library();
    }
  };
  config.tools = parts.build_tools;
  McpServer server(std::move(config), backend, parts.limits);
  serving = &server;
  const SessionEnd end = server.serve(in, out);
  if (opener.joinable()) opener.join();
  if (!opened || !*opened) return {1, false};  // its note was written when it failed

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
