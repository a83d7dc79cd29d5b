/*
 * Turns the text of an Idrel's tasks.md into a board; both entry points share one parse and differ
 * only in which checked read feeds it.
 */
#include "core/library/task_board_read.hpp"

#include "core/formats/library_layout.hpp"

namespace ulvane {

namespace {

Result<TaskBoard> board_of(const Result<std::optional<std::string>>& text) {
  if (!text) return fail(text.error());
  // A staged deletion also arrives as none and so parses as the empty board.
  return parse_tasks(*text ? std::string_view(**text) : kEmptyTasksText);
}

}  // namespace

Result<TaskBoard> read_board(const Engine& engine, const PendingWrites& pending, std::string_view idrel_id) {
  return board_of(read_pending_checked(pending, engine, tasks_ref(idrel_id)));
}

Result<TaskBoard> read_board_for_reading(const Engine& engine, const PendingWrites& pending,
                                         std::string_view idrel_id) {
  return board_of(read_pending_for_reading(pending, engine, tasks_ref(idrel_id)));
}

}  // namespace ulvane
