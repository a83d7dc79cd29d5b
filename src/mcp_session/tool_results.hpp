// How a tool's answer becomes an MCP tool result: one text item, the reply (or the tool error
// object) as structuredContent, and isError. A failing tool is a result, never a JSON-RPC error.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

// The text of a result: the pack text (with a "Hints:" list) of idrel_brief, idrel_catch_up,
// idrel_recall and idrel_focus; the reply as compact JSON for everything else.
std::string tool_result_text(std::string_view tool, const Json& reply);

OrderedJson tool_call_result(std::string_view tool, const Result<Json>& outcome);

}  // namespace ulvane
