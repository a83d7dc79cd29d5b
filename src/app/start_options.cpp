/*
 * Turns the argument list into options in one pass, stopping at the first mistake or help request.
 * Conflicts between options are checked only after the pass, so their order does not matter.
 */
#include "app/start_options.hpp"

namespace ulvane::app {

std::variant<StartOptions, StartExit> parse_start_args(std::span<const std::string> args) {
  StartOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A valued option takes the next argument whatever it looks like.
    auto value = [&](std::optional<std::filesystem::path>& field) -> std::optional<StartExit> {
      if (i + 1 >= args.size()) return StartExit{a + " needs a value"};
      // Stepping `i` here makes the loop skip the value: `--library --demo` yields a library path
      // of "--demo" and leaves `demo` false.
      field = std::filesystem::path(args[++i]);
      return std::nullopt;
    };
    std::optional<StartExit> bad;
    if (a == "--library") bad = value(o.library);
    else if (a == "--demo-base") bad = value(o.demo_base);
    else if (a == "--smoke-out") bad = value(o.smoke_out);
    else if (a == "--mcp-exe") bad = value(o.mcp_exe);
    else if (a == "--demo") o.demo = true;
    else if (a == "--full") o.full = true;
    else if (a == "--smoke") o.smoke = true;
    else if (a == "--install") o.install = true;
    else if (a == "--uninstall") o.uninstall = true;
    else if (a == "--mini") continue;
    else if (a == "-h" || a == "--help") return StartExit{std::string(kUsageLine)};
    else return StartExit{"unknown option '" + a + "'"};
    // Set only when a valued option came last with nothing after it.
    if (bad) return *bad;
  }
  if (o.install && o.uninstall) return StartExit{"--install and --uninstall can't go together"};
  return o;
}

}  // namespace ulvane::app
