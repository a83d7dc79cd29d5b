#include "core/tools/tool_table.hpp"

namespace ulvane {

std::optional<ToolId> find_tool(std::string_view name) {
  for (std::size_t i = 0; i < TOOLS.size(); ++i) {
    // Length first: most names are ruled out without comparing a byte.
    if (TOOLS[i].name.size() == name.size() && TOOLS[i].name == name) return static_cast<ToolId>(i);
  }
  return std::nullopt;
}

bool is_write_tool(std::string_view name) {
  const std::optional<ToolId> id = find_tool(name);
  return id && is_write_tool(*id);
}

}  // namespace ulvane
