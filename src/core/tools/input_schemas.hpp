// The draft-07 JSON Schema of each tool's input, built from the same member lists the reader uses.
// Each document is self-contained: one object schema ("type" "object" at the root, always) with
// every subschema written in place: no "$ref", "definitions", "$schema" or "title". Optional members
// accept null and carry "default" null (refs of idrel_log: no default); the chat summary's lists
// default to []. Keys come out in byte order, as every Json object's do.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/json_text.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {

// The input schema of a tool; by name, nothing for any text that names no tool exactly.
Json tool_input_schema(ToolId tool);
std::optional<Json> tool_input_schema(std::string_view tool_name);

// {"properties": {}, "type": "object"}: the schema of a tool without arguments, and the stand-in
// wherever a schema is missing (MCP clients refuse a whole tool list over one root without "type").
Json empty_object_schema();

}  // namespace ulvane
