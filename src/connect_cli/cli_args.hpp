// The `ulvane` command line: the options and words read left to right into CliArgs, the command word
// chosen from the words, and the help and version texts. Reads nothing but the arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ulvane::cli {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kDefaultTimeoutSeconds = 20;

struct CliArgs {
  std::string command;              // detect, status, preview, connect, test, undo or snippet
  std::optional<std::string> tool;  // the word after the command word, as typed
  std::optional<fs::path> home;
  std::optional<fs::path> appdata;
  std::optional<fs::path> library;
  std::optional<fs::path> exe;
  std::uint64_t timeout = kDefaultTimeoutSeconds;
  bool real = false;
  bool via_cli = false;
};

struct ShowHelp {};
struct ShowVersion {};
struct UsageError {
  std::string message;  // without the "ulvane: " prefix
};
using ParsedCli = std::variant<CliArgs, ShowHelp, ShowVersion, UsageError>;

// `args` are the arguments after the program name. --help and --version end the reading at once.
ParsedCli parse_cli_args(const std::vector<std::string>& args);

// An optional "+", then ASCII digits only, within 64 bits.
std::optional<std::uint64_t> parse_whole_seconds(std::string_view text);

// The 21 lines of help, each with its line end.
extern const std::string_view kHelpText;
// "ulvane 0.9.5"
std::string version_text();

}  // namespace ulvane::cli
