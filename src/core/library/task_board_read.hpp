// Loading an Idrel's task board through a call's pending writes: a text staged earlier in the same
// call wins over the disk; a missing tasks.md is the empty board. A tasks.md that exists but cannot be
// read, or is not UTF-8 text, is an error, so no write can replace it with a fresh board.
#pragma once

#include <string_view>

#include "core/base/error.hpp"
#include "core/formats/task_board.hpp"
#include "core/library/pending_writes.hpp"

namespace ulvane {

Result<TaskBoard> read_board(const Engine& engine, const PendingWrites& pending, std::string_view idrel_id);
// As read_board, for a call that only reads (task_list): the same errors, worded for a read.
Result<TaskBoard> read_board_for_reading(const Engine& engine, const PendingWrites& pending,
                                         std::string_view idrel_id);

}  // namespace ulvane
