// How a tool's answer becomes an MCP tool result: one text item, the reply (or the tool error
// object) as structuredContent, and isError. A failing tool is a result, never a JSON-RPC error.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

// Whether a pack text gets the reply's hints appended as a "Hints:" list (the stdio session) or
// goes out alone (the remote endpoint, whose clients read the hints from structuredContent).
enum class HintsText { appended, left_out };

// The text of a result: the pack text of idrel_brief, idrel_catch_up, idrel_recall and idrel_focus
// when the reply holds it as a text; the reply as compact JSON for everything else.
std::string tool_result_text(std::string_view tool, const Json& reply, HintsText hints = HintsText::appended);

// {"content", "structuredContent", "isError"} in that order.
OrderedJson tool_call_result(std::string_view tool, const Result<Json>& outcome,
                             HintsText hints = HintsText::appended);

}  // namespace ulvane
