/*
 * Looks a page's command up by name, reads its arguments against the row's specs and runs the
 * row's body. run_row does the reading and the call for both kinds of row; command_router only
 * picks the thread. A body finds its arguments by position, so the order of a row's specs and the
 * indexes in its body have to change together.
 */
#include "app/command_router.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/float_window.hpp"
#include "app/full_view.hpp"
#include "app/smoke_run.hpp"
#include "app/ui_commands.hpp"
#include "app/update_commands.hpp"
#include "appkit/app_command.hpp"

namespace ulvane::app {

namespace {

// None is required, so a call may give just the settings it means to change; the body gets an
// empty slot for each one left out or null.
constexpr ArgSpec kUiSetArgs[] = {
    {"pinned", ArgType::boolean, false},     {"first_run_done", ArgType::boolean, false},
    {"ring_style", ArgType::string, false},  {"ring_hue", ArgType::value, false},
    {"ui_scale", ArgType::number, false},    {"click_sound", ArgType::boolean, false},
    {"click_style", ArgType::string, false},
};
constexpr ArgSpec kUiReadyArgs[] = {{"tiles", ArgType::u32, true}, {"tab", ArgType::string, true}};
constexpr ArgSpec kAutostartArgs[] = {{"on", ArgType::boolean, true}};
constexpr ArgSpec kAppOpArgs[] = {{"name", ArgType::string, true}, {"args", ArgType::value, false}};
constexpr ArgSpec kFullShowArgs[] = {{"gen", ArgType::u64, true}};
constexpr ArgSpec kFloatLayoutArgs[] = {{"open", ArgType::boolean, true}};
constexpr ArgSpec kFloatRegionsArgs[] = {{"regions", ArgType::value, true}, {"dpr", ArgType::number, false}};

// Every Library and service operation of the pages: the dispatcher's answer or its text, unchanged.
CommandAnswer app_op_command(Shell& shell, const CommandArgs& args, std::string_view) {
  // The spec takes any JSON type for args, and only an absent or null one becomes an empty object
  // here. args[0] needs no check, because a required argument that can't be read ends the call
  // earlier.
  const Json op_args = args[1] ? *args[1] : Json::object();
  return app_command(*shell.state.app, args[0]->get_ref<const std::string&>(), op_args);
}

// An inline body holds up the main loop while it runs. A task body leaves the loop free but runs
// on a pool thread, so state it shares with the main thread needs its lock.
constexpr CommandRow kCommands[] = {
    {"ui_set", kUiSetArgs, RunsOn::inline_main, ui_set_command},
    {"ulvane", kAppOpArgs, RunsOn::task, app_op_command},
    {"ui_ready", kUiReadyArgs, RunsOn::task, ui_ready_command},
    {"ui_state", {}, RunsOn::task, ui_state_command},
    {"pop_info", {}, RunsOn::task, pop_info_command},
    {"open_full", {}, RunsOn::task, open_full_command},
    {"full_show", kFullShowArgs, RunsOn::task, full_show_command},
    {"float_hide", {}, RunsOn::inline_main, float_hide_command},
    {"full_close", {}, RunsOn::task, full_close_command},
    {"float_layout", kFloatLayoutArgs, RunsOn::inline_main, float_layout_command},
    {"full_closing", {}, RunsOn::task, full_closing_command},
    {"float_regions", kFloatRegionsArgs, RunsOn::inline_main, float_regions_command},
    {"autostart_set", kAutostartArgs, RunsOn::task, autostart_set_command},
    {"update_check", {}, RunsOn::task, update_check_command},
    {"update_status", {}, RunsOn::inline_main, update_status_command},
    {"update_install", {}, RunsOn::task, update_install_command},
};

std::string_view type_name(ArgType t) {
  switch (t) {
    case ArgType::boolean: return "a boolean";
    case ArgType::string: return "a string";
    case ArgType::u32: return "u32";
    case ArgType::u64: return "u64";
    case ArgType::number: return "f64";
    case ArgType::value: return "any value";
  }
  return "a value";
}

// Scalars are shown with their value, arrays and objects by kind alone, so nested input isn't
// dumped into the refusal: 5 gives "integer `5`", [1,2] gives "sequence".
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", json_compact(v));
    case Json::value_t::string: return "string " + json_compact(v);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Empty when `v` is one of `t`; else the reader's description of the mismatch.
std::optional<std::string> mismatch(const Json& v, ArgType t) {
  // Wrong type is for a JSON kind that can't fit, wrong value for a whole number out of range: -1
  // for a u32 reads "invalid value: integer `-1`, expected u32".
  auto wrong_type = [&] { return fmt::format("invalid type: {}, expected {}", describe(v), type_name(t)); };
  auto wrong_value = [&] { return fmt::format("invalid value: {}, expected {}", describe(v), type_name(t)); };
  switch (t) {
    case ArgType::boolean:
      if (v.is_boolean()) return std::nullopt;
      return wrong_type();
    case ArgType::string:
      if (v.is_string()) return std::nullopt;
      return wrong_type();
    case ArgType::number:
      if (v.is_number()) return std::nullopt;
      return wrong_type();
    case ArgType::value: return std::nullopt;
    case ArgType::u32:
    case ArgType::u64: {
      // Tested before is_number_integer, which is true for unsigned numbers too and would read a
      // very large one as negative. 4294967295 passes as a u32, 4294967296 doesn't; 3.0 is a float
      // and ends as a wrong type.
      if (v.is_number_unsigned()) {
        if (t == ArgType::u32 && v.get<std::uint64_t>() > 0xFFFFFFFFull) return wrong_value();
        return std::nullopt;
      }
      if (v.is_number_integer()) {
        if (v.get<std::int64_t>() < 0) return wrong_value();
        return std::nullopt;
      }
      return wrong_type();
    }
  }
  return wrong_type();
}

const CommandRow* find_row(std::string_view name) {
  auto it = std::find_if(std::begin(kCommands), std::end(kCommands), [&](const CommandRow& r) { return r.name == name; });
  return it == std::end(kCommands) ? nullptr : &*it;
}

CommandAnswer run_row(Shell& shell, const CommandRow& row, const Json& args, std::string_view window) {
  CommandArgs read;
  read.reserve(row.args.size());
  for (const auto& spec : row.args) {
    // An optional argument left out still takes a slot, which keeps args[i] in the body in step
    // with the row's spec i.
    auto one = read_command_arg(args, spec, row.name);
    if (!one) return std::unexpected(one.error());
    read.push_back(std::move(*one));
  }
  return row.body(shell, read, window);
}

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

std::expected<std::optional<Json>, std::string> read_command_arg(const Json& args, const ArgSpec& spec,
                                                                 std::string_view command) {
  const Json* v = nullptr;
  if (args.is_object()) {
    auto it = args.find(spec.key);
    if (it != args.end()) v = &*it;
  }
  // Null counts as absent only for an optional argument. A required one that is null goes on: it
  // is refused below unless its type is value, which accepts null as it is.
  if (!v || (v->is_null() && !spec.required)) {
    if (!spec.required) return std::optional<Json>{};
    return std::unexpected(fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}",
                                       spec.key, command));
  }
  if (v->is_null() && spec.type != ArgType::value)
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: invalid type: null, expected {}", spec.key,
                                       command, type_name(spec.type)));
  if (auto bad = mismatch(*v, spec.type))
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", spec.key, command, *bad));
  return std::optional<Json>{*v};
}

void command_router(Shell& shell, std::string_view name, const Json& args, std::string_view window, CommandReply reply) {
  const CommandRow* row = find_row(name);
  if (!row) {
    reply(std::unexpected(fmt::format("Command {} not found", name)));
    return;
  }
  if (row->runs == RunsOn::inline_main) {
    // The reply has been called by the time command_router returns.
    reply(run_row(shell, *row, args, window));
    return;
  }
  // The task outlives this call, so it takes copies of args and window; row points into the static
  // table and stays valid. The shell is held by reference and has to live until the task ends.
  shell.tasks.submit([&shell, row, args = args, window = std::string(window), reply = std::move(reply)] {
    reply(run_row(shell, *row, args, window));
  });
}

}  // namespace ulvane::app
