/*
 * Turns the argument list into one of four outcomes: filled options, help, version or a usage
 * error. A first pass takes the options out and collects the other words in order; a second step
 * decides from those words which command and tool are meant. Neither the tool name nor the paths
 * are checked here, so callers must do that.
 */
#include "connect_cli/cli_args.hpp"

#include <array>
#include <limits>

#include "core/base/json_text.hpp"
#include "core/base/version.hpp"

namespace ulvane::cli {

const std::string_view kHelpText =
    "ulvane connect: add Ulvane to your AI tools (Claude Code, Cursor, Claude Desktop)\n"
    "\n"
    "Usage:\n"
    "  ulvane connect detect                      Which AI tools are on this profile\n"
    "  ulvane connect status                      State of the ulvane entry per tool\n"
    "  ulvane connect preview <tool>              Show the exact change; writes nothing\n"
    "  ulvane connect <tool|all>                  Back up, merge, verify, swap (also: connect <tool>)\n"
    "  ulvane connect test <tool>                 Launch the configured server, handshake, expect 23 tools\n"
    "  ulvane connect undo <tool>                 Restore the backup (or remove only the ulvane entry)\n"
    "  ulvane connect snippet <tool>              Print copy-paste setup (never writes)\n"
    "\n"
    "Tools: claude-code, cursor, claude-desktop (snippets also: codex, vscode, windsurf, gemini, grok)\n"
    "\n"
    "Profile (required; nothing is guessed):\n"
    "  --home <folder> --appdata <folder>          Profile folders to use (or ULVANE_HOME / ULVANE_APPDATA)\n"
    "  --real                                      Use your real profile ($HOME, $XDG_CONFIG_HOME)\n"
    "Options:\n"
    "  --library <folder>    Ulvane library (else ULVANE_LIBRARY; with --real, ~/Documents/Ulvane)\n"
    "  --exe <path>          ulvane-mcp to launch (default: next to this program)\n"
    "  --via-cli             Claude Code only: print the `claude mcp add/remove` command instead (never run)\n"
    "  --timeout <seconds>   test timeout (default 20)\n";

std::string version_text() { return "ulvane " + std::string(kUlvaneVersion); }

std::optional<std::uint64_t> parse_whole_seconds(std::string_view text) {
  // One plus sign is dropped: "+" alone is then empty and refused, and "++5" fails at its second
  // plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. The
    // largest value is 18446744073709551615: after 1844674407370955161 a digit 5 still fits, while
    // for a 6 the bound drops to 1844674407370955160 and the number is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// A leading word found here is a command; another one is taken as a tool name for connect.
constexpr std::array<std::string_view, 7> kCommands{"detect", "status", "preview", "connect", "test", "undo", "snippet"};

bool is_command(std::string_view word) {
  for (std::string_view c : kCommands) {
    if (word == c) return true;
  }
  return false;
}

std::string unexpected_word(std::string_view word) { return "Unexpected '" + std::string(word) + "'. Try --help."; }

}  // namespace

// The first decisive argument wins: "--help --bogus" shows help, while "--bogus --help" is a usage
// error.
ParsedCli parse_cli_args(const std::vector<std::string>& args) {
  CliArgs out;
  std::vector<std::string> words;
  // Paths and words are shown back to the user and written into configuration files as text.
  auto utf8 = [](const std::string& a) { return is_valid_utf8(a); };
  constexpr std::string_view kNotUtf8 = "Arguments must be UTF-8 text.";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Checked before the argument is used, so no later message can echo text that is not UTF-8.
    if (!utf8(a)) return UsageError{std::string(kNotUtf8)};
    if (a == "-h" || a == "--help") return ShowHelp{};
    if (a == "-V" || a == "--version") return ShowVersion{};
    // Points at the field a path option fills, so the four share one way of taking a value; null
    // for other arguments.
    std::optional<fs::path>* folder = a == "--home"      ? &out.home
                                      : a == "--appdata" ? &out.appdata
                                      : a == "--library" ? &out.library
                                      : a == "--exe"     ? &out.exe
                                                         : nullptr;
    if (folder != nullptr || a == "--timeout") {
      if (i + 1 >= args.size()) return UsageError{a + " needs a value"};
      // The next argument is taken as the value whatever it looks like, so "--home --real" sets
      // the home folder to "--real". A repeated option overwrites the earlier value.
      const std::string& value = args[++i];
      if (!utf8(value)) return UsageError{std::string(kNotUtf8)};
      if (folder != nullptr) {
        *folder = fs::path(value);
      } else if (auto seconds = parse_whole_seconds(value)) {
        out.timeout = *seconds;
      } else {
        return UsageError{"--timeout needs whole seconds"};
      }
    } else if (a == "--real") {
      out.real = true;
    } else if (a == "--via-cli") {
      out.via_cli = true;
    } else if (a.starts_with("--")) {
      // Only a double dash marks an unknown option; "-x" is collected as a word.
      return UsageError{"Unknown option '" + a + "'. Try --help."};
    } else {
      words.push_back(a);
    }
  }
  std::size_t first = 0;
  // One leading "connect" is optional: "connect status" and "status" mean the same. With nothing
  // after it, help is shown.
  if (!words.empty() && words[0] == "connect") first = 1;
  if (first >= words.size()) return ShowHelp{};
  if (is_command(words[first])) {
    out.command = words[first];
    // The tool may be absent here, as in "status"; a third word is an error.
    if (first + 1 < words.size()) out.tool = words[first + 1];
    if (first + 2 < words.size()) return UsageError{unexpected_word(words[first + 2])};
  } else {
    // The short form: "cursor" gives command "connect" with tool "cursor", the same as "connect
    // cursor".
    out.command = "connect";
    out.tool = words[first];
    if (first + 1 < words.size()) return UsageError{unexpected_word(words[first + 1])};
  }
  return out;
}

}  // namespace ulvane::cli
