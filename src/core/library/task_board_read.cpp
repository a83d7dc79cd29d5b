#include "core/library/task_board_read.hpp"

#include "core/formats/library_layout.hpp"

namespace ulvane {

Result<TaskBoard> read_board(const Engine& engine, const PendingWrites& pending, std::string_view idrel_id) {
  auto text = read_pending_checked(pending, engine, tasks_ref(idrel_id));
  if (!text) return fail(text.error());
  return parse_tasks(*text ? std::string_view(**text) : kEmptyTasksText);
}

}  // namespace ulvane
