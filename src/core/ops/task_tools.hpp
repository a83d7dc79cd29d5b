// The five task tools: task_add files a task (a near-duplicate of an open one is reported, not added),
// task_list shows the board, task_claim takes a lease, task_update records progress and renews the
// lease, task_complete moves the task to Done and logs it. While one bot's lease runs, another bot's
// claim gets a refusal reply and its updates and completion are refused. Every changing call is one
// guarded write that also carries the bot's bookkeeping (and, for completion, the log line).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/formats/task_board.hpp"

namespace ulvane {

struct Engine;
struct PendingWrites;
struct Caller;
struct TaskAddIn;
struct TaskListIn;
struct TaskClaimIn;
struct TaskUpdateIn;
struct TaskCompleteIn;

struct AddTaskOutcome {
  enum class Kind { added, already_open, already_done } kind = Kind::added;
  std::string task_id;  // the new task's id, or the id of the task it matches
};

// Cleans the title and priority, refuses a near-duplicate (of open tasks; with also_done, then of
// completed ones), numbers the task and stages the new tasks.md in `pending`. Nothing else is written.
Result<AddTaskOutcome> add_task(Engine& engine, PendingWrites& pending, const std::string& idrel_id,
                                std::string_view title, const std::optional<std::string>& detail,
                                const std::optional<std::string>& priority, bool also_done);

// The Open task a task_id input names (checked or not); invalid when it is only in Done and checked,
// not_found when there is none.
Result<Task*> open_task(TaskBoard& board, std::string_view task_id_text);

// "<id> is held by <bot> until <HH:MM> (<until as stored>)."
std::string held_message(const Task& task, const Claim& claim);

Result<Json> handle_task_add(Engine& engine, const Caller& caller, const TaskAddIn& in);
Result<Json> handle_task_list(Engine& engine, const TaskListIn& in);
Result<Json> handle_task_claim(Engine& engine, const Caller& caller, const TaskClaimIn& in);
Result<Json> handle_task_update(Engine& engine, const Caller& caller, const TaskUpdateIn& in);
Result<Json> handle_task_complete(Engine& engine, const Caller& caller, const TaskCompleteIn& in);

}  // namespace ulvane
