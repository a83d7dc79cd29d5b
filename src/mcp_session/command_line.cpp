/*
 * Reads the command line into options, a help or version request, or a usage error, and settles
 * the Library folder. The environment is reached only through the lookup passed in.
 */
#include "mcp_session/command_line.hpp"

#include <filesystem>

#include "mcp_session/server_identity.hpp"

namespace ulvane {

const std::string_view kUsageText =
    "ulvane-mcp: Ulvane stdio MCP server\n"
    "\n"
    "Usage: ulvane-mcp [--library <folder>] [--bot <name>]\n"
    "       ulvane-mcp --http [--library <folder>]\n"
    "\n"
    "  --library <folder>  Library folder (else ULVANE_LIBRARY, else ~/Documents/Ulvane)\n"
    "  --bot <name>        Name this bot writes as (else the client's name)\n"
    "  --http              Headless remote bridge instead of stdio: serves\n"
    "                      http://127.0.0.1:<port>/mcp (loopback only) until Ctrl+C.\n"
    "                      Refuses unless the bridge was turned on in the app.\n"
    "  --version           Print the version\n"
    "  --help              Print this help";

std::string version_text() { return "ulvane-mcp " + std::string(kServerVersion); }

std::string default_library_folder(const EnvLookup& env) {
  const std::optional<std::string> base = env("HOME");
  // An unset HOME gives "./Documents/Ulvane"; an empty one gives the relative "Documents/Ulvane".
  std::filesystem::path p = base ? std::filesystem::path(*base) : std::filesystem::path(".");
  return (p / "Documents" / "Ulvane").string();
}

std::string expand_home(std::string folder, const EnvLookup& env) {
  if (folder != "~" && !folder.starts_with("~/")) return folder;
  const std::optional<std::string> home = env("HOME");
  if (!home || home->empty()) return folder;
  // Dropping only the "~" keeps the slash: with HOME "/home/a", "~/Notes" becomes "/home/a/Notes",
  // and "~" alone becomes "/home/a".
  return *home + folder.substr(1);
}

// Goes left to right and stops at the first help, version or error, so "--help --bad" shows the
// help and "--bad --help" is an error. A repeated option keeps its last value.
ParsedArgs parse_args(const std::vector<std::string>& args, const EnvLookup& env) {
  McpArgs out;
  std::optional<std::string> library;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-l" || a == "--library") {
      if (i + 1 >= args.size()) return UsageError{"--library needs a folder"};
      // The next argument is taken as the value whatever it looks like, and the increment keeps it
      // from being read as an option.
      library = args[++i];
    } else if (a == "-b" || a == "--bot") {
      if (i + 1 >= args.size()) return UsageError{"--bot needs a name"};
      out.bot = args[++i];
    } else if (a == "--http") {
      out.http = true;
    } else if (a == "-h" || a == "--help") {
      return ShowHelp{};
    } else if (a == "-V" || a == "--version") {
      return ShowVersion{};
    } else if (a.size() > 9 && a.starts_with("--library=")) {
      // The prefix is 10 characters long, so "--library=" alone gives an empty folder, which still
      // counts as given.
      library = a.substr(10);
    } else if (a.size() >= 6 && a.starts_with("--bot=")) {
      out.bot = a.substr(6);
    } else {
      return UsageError{"Unknown argument '" + a + "'. Try --help."};
    }
  }
  // The option wins over ULVANE_LIBRARY, and an empty variable counts as unset.
  if (library) {
    out.library = expand_home(std::move(*library), env);
  } else if (auto from_env = env("ULVANE_LIBRARY"); from_env && !from_env->empty()) {
    out.library = expand_home(std::move(*from_env), env);
  } else {
    out.library = default_library_folder(env);
  }
  return out;
}

}  // namespace ulvane
