// Reading a tool call's JSON arguments into the tool's input record: by member name from an object,
// by position (declaration order) from an array. Strict about kinds and required members, lenient
// about members a record does not name (skipped unseen). A failure is one message, such as
// "missing field `text`" or "invalid type: integer `14`, expected a string", which the dispatcher
// shows as "Bad input for <tool>: <message>.".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/tools/tool_inputs.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {

// How reading errors name a value: "null", "boolean `true`", "integer `-5`", "floating point `2.5`",
// "string \"a\\\"b\"" (JSON-escaped), "sequence", "map".
std::string describe_json_value(const Json& v);

// Reads one record (the 23 tool inputs and ChatSummary), consuming `args`. Only an object or an
// array is a record; null too fails here (callers that treat null as "no arguments" say so).
// Arguments nested deeper than kMaxJsonDepth fail without being read.
template <class R>
std::expected<R, std::string> parse_tool_input(Json args);

// The dispatcher's reading: null arguments read as an empty object, then the tool's own record.
std::expected<ToolInput, std::string> parse_tool_arguments(ToolId tool, Json args);

// The member names of the tool's input record in declaration order: what each position of the
// array form stands for.
std::vector<std::string_view> tool_input_member_names(ToolId tool);

// parse_tool_arguments with its failure as the invalid error "Bad input for <tool>: <message>.".
Result<ToolInput> read_tool_input(ToolId tool, Json args);

}  // namespace ulvane
