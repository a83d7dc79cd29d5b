#include "connect_cli/cli_program.hpp"

#include "connect_cli/connect_commands.hpp"

namespace ulvane::cli {

int run_cli_program(const std::vector<std::string>& args, const CliContext& ctx, std::ostream& out,
                    std::ostream& err) {
  const ParsedCli parsed = parse_cli_args(args);
  if (std::holds_alternative<ShowHelp>(parsed)) {
    out << kHelpText;
    return 0;
  }
  if (std::holds_alternative<ShowVersion>(parsed)) {
    out << version_text() << "\n";
    return 0;
  }
  std::string message;
  if (const auto* usage = std::get_if<UsageError>(&parsed)) {
    message = usage->message;
  } else {
    auto code = run_command(std::get<CliArgs>(parsed), ctx, out);
    if (code) return *code;
    message = code.error();
  }
  // Everything printed so far lands before the message, as the two streams share a terminal.
  out.flush();
  err << "ulvane: " << message << "\n";
  err.flush();
  return kExitUsage;
}

}  // namespace ulvane::cli
