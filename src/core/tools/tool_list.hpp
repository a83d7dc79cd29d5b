// The MCP tool objects that tools/list sends: one per row of TOOLS, in table order, each with its
// members in the order sent: name, description, inputSchema, annotations {readOnlyHint,
// destructiveHint, openWorldHint}. The schemas keep their keys in byte order. Built once at start-up.
#pragma once

#include "core/base/json_text.hpp"

namespace ulvane {

// The JSON array of all 23 tool objects.
OrderedJson build_tool_list();

}  // namespace ulvane
