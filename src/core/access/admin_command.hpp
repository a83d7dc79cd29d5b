// The desktop app's administration commands, run by an admin job on the writer thread: one table row
// per command (name, whether it writes, what runs it). Names are matched exactly; any other name is
// "Unknown app operation '<name>'.". Each command reads its own arguments, in its own order.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/base/caller.hpp"

namespace ulvane {

struct Engine;

Result<Json> admin_command(Engine& engine, std::string_view name, Json args, const Caller& caller);

// A required text argument: the string under `key` of an object, unchanged; else
// invalid "'<key>' is required.".
Result<std::string> required_str(const Json& args, std::string_view key);

// True for the ten commands that change the Library: the routing never sends one of them twice.
bool is_admin_write(std::string_view name);

}  // namespace ulvane
