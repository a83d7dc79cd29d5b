// The MCP tool list: one entry per row of TOOLS, in table order, each
// {"annotations", "description", "inputSchema", "name"}. Both transports build it once and reuse it.
#pragma once

#include "core/base/json_text.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {

// {"destructiveHint": false, "openWorldHint": false, "readOnlyHint": <not a write tool>}.
Json tool_annotations(std::string_view tool_name);

Json tool_list_entry(const ToolDef& tool);

// The JSON array of all 23 entries.
Json tool_list_json();

}  // namespace ulvane
