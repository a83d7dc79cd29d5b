/*
 * Counts the unchecked tasks of a board and keeps the figure by path, so an unchanged, settled
 * file costs a stamp and not a parse.
 */
#include "core/library/open_task_counts.hpp"

#include "core/base/text.hpp"
#include "core/formats/task_board.hpp"

namespace ulvane {

std::size_t open_task_count_of(std::string_view text) {
  auto board = parse_tasks(text);
  if (!board) return 0;
  std::size_t n = 0;
  for (const auto& e : board->open) {
    if (const Task* t = as_task(e); t && !t->checked) ++n;
  }
  return n;
}

std::size_t OpenTaskCounts::count(const std::filesystem::path& file) {
  const std::string key = file.native();
  auto it = kept_.find(key);
  if (it != kept_.end()) {
    const auto now = platform::file_stamp(file);
    // With a settle time of 100 ns, a file changed at 1000 and read at 1050 is read again on each
    // call until a read starts at 1100 or later.
    if (now && *now == it->second.stamp && it->second.seen_ns - now->changed_ns >= settle_.count()) {
      return it->second.count;
    }
  }
  // Taken before the read, so a change made during it counts as unsettled.
  const std::int64_t seen_ns = platform::file_clock_now_ns();
  platform::StampedRead got = platform::read_file_stamped(file);
  if (!got.bytes) {
    if (it != kept_.end()) kept_.erase(it);
    return 0;
  }
  const std::size_t n = is_valid_utf8(*got.bytes) ? open_task_count_of(*got.bytes) : 0;
  kept_.insert_or_assign(key, Kept{got.stamp, seen_ns, n});
  return n;
}

}  // namespace ulvane
