// The MCP tool objects this server lists: one per row of the tool table, in table order, each with
// name, description, inputSchema and annotations in that order. Built once at start-up.
#pragma once

#include "core/base/json_text.hpp"

namespace ulvane {

OrderedJson build_tool_list();

}  // namespace ulvane
