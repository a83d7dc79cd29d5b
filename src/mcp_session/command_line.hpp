// The ulvane-mcp command line: options, the Library folder's default and the usage text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/environment.hpp"

namespace ulvane {

struct McpArgs {
  std::string library;             // as given or defaulted; neither made absolute nor checked
  std::optional<std::string> bot;  // exactly as given
  bool http = false;
};

// What reading the command line came to: run with the options, print help or version, or a usage error.
struct ShowHelp {};
struct ShowVersion {};
struct UsageError {
  std::string message;  // without the "ulvane-mcp: " prefix
};
using ParsedArgs = std::variant<McpArgs, ShowHelp, ShowVersion, UsageError>;

using platform::EnvLookup;

// `args` are the arguments after the program name.
ParsedArgs parse_args(const std::vector<std::string>& args, const EnvLookup& env);

// HOME (even when empty), else "."; then Documents, then Ulvane.
std::string default_library_folder(const EnvLookup& env);

// A leading "~/" (or "~" alone) as the home folder (HOME), as a shell would have expanded it: an AI
// tool's server entry starts a program without a shell, so nothing else expands it. "~user" and a
// "~" further in stay as they are, and so does everything when HOME is unset or empty.
std::string expand_home(std::string folder, const EnvLookup& env);

// The usage text without its final line end.
extern const std::string_view kUsageText;
// "ulvane-mcp 0.9.5"
std::string version_text();

}  // namespace ulvane
