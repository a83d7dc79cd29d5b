/*
 * Builds one JSON object per row of TOOLS, using the row's index as the ToolId that selects its
 * input schema.
 */
#include "core/tools/tool_list.hpp"

#include "core/tools/input_schemas.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {

OrderedJson build_tool_list() {
  OrderedJson list = OrderedJson::array();
  for (std::size_t i = 0; i < TOOLS.size(); ++i) {
    const ToolDef& tool = TOOLS[i];
    OrderedJson annotations = OrderedJson::object();
    // The hint is the inverse of the table's flag: task_list has writes false, so it is sent as
    // true.
    annotations["readOnlyHint"] = !tool.writes;
    annotations["destructiveHint"] = false;
    annotations["openWorldHint"] = false;
    // OrderedJson keeps insertion order, so these assignments fix the order sent.
    OrderedJson def = OrderedJson::object();
    def["name"] = tool.name;
    def["description"] = tool.description;
    def["inputSchema"] = OrderedJson(tool_input_schema(static_cast<ToolId>(i)));
    def["annotations"] = std::move(annotations);
    list.push_back(std::move(def));
  }
  return list;
}

}  // namespace ulvane
