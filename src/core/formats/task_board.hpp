// The task board: an Idrel's tasks.md read into Open and Done entries and written back.
// The parser is the single judge of a valid tasks.md: it needs both "## Open" and "## Done" and keeps
// every line it does not understand. Rendering puts task-line parts in a fixed order (priority, claim,
// done, extra), zero-pads ids, moves foreign sections after Done and writes LF line ends.
// Leases are local wall-clock minutes; a claim is live while its end is strictly after now.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

// A local date and time without zone (the Library clock's wall-clock time).
using LocalTime = std::chrono::local_time<std::chrono::nanoseconds>;

struct Claim {
  std::string bot;    // the holder (the task tools write the bot's slug)
  std::string until;  // lease end, "%Y-%m-%d %H:%M" local time; may be empty or unreadable
  bool operator==(const Claim&) const = default;
};

struct Task {
  std::uint32_t number = 0;
  std::string title;
  bool checked = false;
  std::optional<std::string> priority;  // only "p1", "p2" or "p3"
  std::optional<Claim> claim;
  std::optional<std::string> done;  // the whole "done ..." part
  std::vector<std::string> extra;   // every other part of the line, in order
  std::vector<std::string> notes;   // indented note lines, trimmed
  bool operator==(const Task&) const = default;
};

// Any other line of the Open or Done section, kept verbatim (blank lines included).
struct PlainLine {
  std::string text;
  bool operator==(const PlainLine&) const = default;
};

using BoardEntry = std::variant<Task, PlainLine>;

struct TaskBoard {
  std::vector<std::string> preamble;
  std::vector<BoardEntry> open;
  std::vector<BoardEntry> done;
  std::vector<std::string> tail;  // foreign sections, heading lines included, in the order met
  bool operator==(const TaskBoard&) const = default;
};

// The text of a new Idrel's tasks.md, and the board of an Idrel that has none.
inline constexpr std::string_view kEmptyTasksText = "## Open\n## Done\n";
inline constexpr std::string_view kTasksSectionsError = "tasks.md must have '## Open' and '## Done' sections.";

Result<TaskBoard> parse_tasks(std::string_view text);
std::string render_tasks(const TaskBoard& board);
// One task's line and its note lines, each ending in "\n".
std::string task_line(const Task& task);
// "T-" and the number zero-padded to at least three digits.
std::string task_id(std::uint32_t number);

// Reads "%Y-%m-%d %H:%M" (the whole text) as a local time with zero seconds.
std::optional<std::chrono::local_seconds> parse_lease_time(std::string_view text);
std::optional<Claim> live_claim(const Task& task, LocalTime now);
// Removes every claim in Open that is not live; answers how many were removed. Done is not touched.
std::size_t expire_leases(TaskBoard& board, LocalTime now);
// First task with that number in Open, else in Done; null when none.
const Task* find_task(const TaskBoard& board, std::uint32_t number);
// Moves the first Open task with that number to the top of Done's tasks, checked, unclaimed, with
// `done_text` and a "result: " note when `result` is not empty. None (board unchanged) when absent.
std::optional<Task> complete_task(TaskBoard& board, std::uint32_t number, std::string_view done_text,
                                  std::string_view result);
// The public JSON shape of a task entry, or none for a plain line or a task the filter drops.
// Filter: "all" passes all, "open" passes "open" and "claimed", any other passes its own status.
std::optional<Json> task_json(const BoardEntry& entry, LocalTime now, std::string_view filter);
Task clone_task(const Task& task);

inline const Task* as_task(const BoardEntry& e) { return std::get_if<Task>(&e); }

}  // namespace ulvane
