/*
 * Joins each row of the tool table with its input schema and a few behaviour hints to form the
 * list offered to clients. A row without a schema ends the process.
 */
#include "mcp_session/tool_definitions.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/tools/input_schemas.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {

OrderedJson build_tool_list() {
  OrderedJson list = OrderedJson::array();
  for (const ToolDef& tool : TOOLS) {
    const std::optional<Json> schema = tool_input_schema(tool.name);
    if (!schema) {
      // Every row of the table has a schema; a build where one is missing must not start serving.
      std::fprintf(stderr, "ulvane-mcp: no input schema for %.*s\n", static_cast<int>(tool.name.size()),
                   tool.name.data());
      std::abort();
    }
    OrderedJson annotations = OrderedJson::object();
    // Derived from the write test, while the two hints below are the same for every tool, writing
    // ones included.
    annotations["readOnlyHint"] = !is_write_tool(tool.name);
    annotations["destructiveHint"] = false;
    annotations["openWorldHint"] = false;
    OrderedJson def = OrderedJson::object();
    def["name"] = tool.name;
    def["description"] = tool.description;
    // A schema that is not an object is replaced by an empty one, so inputSchema is an object in
    // every entry.
    def["inputSchema"] = schema->is_object() ? OrderedJson(*schema) : OrderedJson::object();
    def["annotations"] = std::move(annotations);
    list.push_back(std::move(def));
  }
  return list;
}

}  // namespace ulvane
