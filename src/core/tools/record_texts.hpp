// Every text that a tool's input record carries, nested items included. The walk follows the same
// member tables that read the record, so a member added to a table is walked with no change here,
// and a new kind of member value does not compile until it is walked too.
#pragma once

#include <functional>
#include <string_view>

#include "core/tools/tool_inputs.hpp"

namespace ulvane {

// Called with the JSON name of the record's own member that holds the text (for a nested item, the
// member that holds the list) and the text; returning false ends the walk.
using InputTextVisit = std::function<bool(std::string_view member, std::string_view text)>;

// In member order; map entries give their key, then their value.
void for_each_input_text(const ToolInput& input, const InputTextVisit& visit);

}  // namespace ulvane
