// What the dispatcher reads from a call's arguments itself, before the input record: the Idrel the
// call names and the copies of the few members the hints step looks at.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_text.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {

// The `idrel` member when it is a non-blank string (untrimmed); for idrel_focus `project` when the
// arguments have no `idrel` member at all. Anything else, arrays included, names no Idrel.
std::optional<std::string> idrel_name_of(const Json& args, std::optional<ToolId> tool);

// A non-blank text, as the positional form's record field gives it.
std::optional<std::string> idrel_name_of_field(const std::optional<std::string>& field);

// Copies of task_id, title, detail, text, query, focus and note, whatever their types; an empty object
// for arguments that are not an object.
Json hint_args_of(const Json& args);

}  // namespace ulvane
