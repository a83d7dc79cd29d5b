// The one handler of every page command: a table of rows (name, typed arguments in reading order,
// where it runs, body). A name is matched exactly; the arguments are read one by one in row order
// and the first that cannot be read ends the call with its text before the body runs. Inline rows
// run on the calling (main) thread; task rows run on the shell's task pool and answer when done.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_state.hpp"
#include "core/base/json_text.hpp"

namespace ulvane::app {

enum class ArgType { boolean, string, u32, u64, number, value };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool required;
};

// One entry per ArgSpec of the row, in order; none when an optional argument was not given.
using CommandArgs = std::vector<std::optional<Json>>;
using CommandAnswer = std::expected<Json, std::string>;
// The window whose page made the call is `window`.
using CommandBody = CommandAnswer (*)(Shell& shell, const CommandArgs& args, std::string_view window);

enum class RunsOn { inline_main, task };

struct CommandRow {
  std::string_view name;
  std::span<const ArgSpec> args;
  RunsOn runs;
  CommandBody body;
};

std::span<const CommandRow> command_table();

// The argument `spec` of `command` from the call's object: none when optional and absent or null;
// the reader's refusal text otherwise.
std::expected<std::optional<Json>, std::string> read_command_arg(const Json& args, const ArgSpec& spec,
                                                                 std::string_view command);

// Called once per call, from the thread where the call ended (the main thread for inline rows and
// unknown names, a pool thread for task rows).
using CommandReply = std::function<void(CommandAnswer)>;

// `args` that is not an object counts as an object without members.
void command_router(Shell& shell, std::string_view name, const Json& args, std::string_view window, CommandReply reply);

}  // namespace ulvane::app
