#include "core/tools/tool_table.hpp"

namespace ulvane {

namespace {

constexpr std::array<std::string_view, 13> kWriteSet{
    "idrel_note", "idrel_update", "idrel_write",   "idrel_log",     "idrel_decide",
    "task_add",   "task_claim",   "task_update",   "task_complete", "idrel_handoff",
    "idrel_create", "idrel_ingest_chat", "idrel_compress",
};

}  // namespace

std::optional<ToolId> find_tool(std::string_view name) {
  for (std::size_t i = 0; i < TOOLS.size(); ++i) {
    // Length first: most names are ruled out without comparing a byte.
    if (TOOLS[i].name.size() == name.size() && TOOLS[i].name == name) return static_cast<ToolId>(i);
  }
  return std::nullopt;
}

bool is_write_tool(std::string_view name) {
  // Runs on every call: no allocation, only same-length names are compared.
  for (std::string_view w : kWriteSet) {
    if (w.size() == name.size() && w == name) return true;
  }
  return false;
}

}  // namespace ulvane
