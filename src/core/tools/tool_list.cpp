#include "core/tools/tool_list.hpp"

#include "core/tools/input_schemas.hpp"

namespace ulvane {

Json tool_annotations(std::string_view tool_name) {
  return Json{{"readOnlyHint", !is_write_tool(tool_name)}, {"destructiveHint", false}, {"openWorldHint", false}};
}

Json tool_list_entry(const ToolDef& tool) {
  return Json{{"name", tool.name},
              {"description", tool.description},
              {"inputSchema", tool_input_schema(tool.name).value_or(empty_object_schema())},
              {"annotations", tool_annotations(tool.name)}};
}

Json tool_list_json() {
  Json list = Json::array();
  for (const ToolDef& tool : TOOLS) list.push_back(tool_list_entry(tool));
  return list;
}

}  // namespace ulvane
