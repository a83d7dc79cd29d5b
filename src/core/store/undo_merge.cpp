/*
 * Undoes one write inside a text that has changed since, by merging two line diffs. Both diffs
 * start from `after`, so their hunks share one set of line numbers and can be compared directly.
 * merge_undo first checks each undo hunk against each later one, then replays the surviving hunks
 * of both over `after`.
 */
#include "core/store/undo_merge.hpp"

#include "core/base/line_diff.hpp"
#include "core/base/text.hpp"
#include "core/formats/sort_orders.hpp"

namespace ulvane {

namespace {

struct MergeHunk : LineHunk {
  bool done = false;
};

// The marker must be at the very start of the line, so an indented list item does not count.
bool is_safe_boundary(std::string_view line) {
  return trim_white_space(line).empty() || line.starts_with("- ") || line.starts_with("#");
}

// Two hunks that meet at one line are kept apart only by a line that starts a new item or block.
bool touching_allowed(const LineHunk& a, const LineHunk& b, const std::vector<std::string_view>& after) {
  // Equal starts never get here: merge_undo settles them first. The later hunk's start is the
  // meeting point.
  const LineHunk& later = a.start > b.start ? a : b;
  if (!later.new_lines.empty()) return is_safe_boundary(later.new_lines.front());
  if (later.start >= after.size()) return true;
  return is_safe_boundary(after[later.start]);
}

}  // namespace

std::vector<LineHunk> line_hunks(const std::vector<std::string_view>& base, const std::vector<std::string_view>& other) {
  const LineEdits edits = line_edits(base, other);
  std::vector<LineHunk> hunks;
  size_t i = 0, j = 0;
  bool open = false;
  while (i < base.size() || j < other.size()) {
    if (i < base.size() && edits.removed[i]) {
      if (!open) hunks.push_back({i, i, {}});
      open = true;
      hunks.back().end = ++i;
    } else if (j < other.size() && edits.added[j]) {
      if (!open) hunks.push_back({i, i, {}});
      open = true;
      hunks.back().new_lines.push_back(other[j++]);
    } else {
      // A line in neither set is common to both texts; it ends the hunk, so hunks of one list
      // never touch each other.
      open = false;
      ++i, ++j;
    }
  }
  return hunks;
}

std::optional<std::string> merge_undo(std::string_view before, std::string_view after, std::string_view current) {
  const std::vector<std::string_view> before_lines = lines_with_ends(before);
  const std::vector<std::string_view> after_lines = lines_with_ends(after);
  const std::vector<std::string_view> current_lines = lines_with_ends(current);

  auto to_merge = [](std::vector<LineHunk> hunks) {
    std::vector<MergeHunk> out;
    for (LineHunk& h : hunks) out.push_back({std::move(h), false});
    return out;
  };
  std::vector<MergeHunk> later = to_merge(line_hunks(after_lines, current_lines));
  std::vector<MergeHunk> undo = to_merge(line_hunks(after_lines, before_lines));

  for (MergeHunk& u : undo) {
    for (const MergeHunk& l : later) {
      if (u.start == l.start) {
        if (u.end == l.end && u.new_lines == l.new_lines) {
          u.done = true;  // the later writes already made this change
          continue;
        }
        // Two different changes at one place, including two insertions, have no defined order.
        return std::nullopt;
      }
      // Half-open overlap: [2,4) and [3,5) conflict since 2 < 5 and 3 < 4; [2,3) and [3,4) only
      // touch.
      if (u.start < l.end && l.start < u.end) return std::nullopt;
      if ((l.start == u.end || u.start == l.end) && !touching_allowed(u, l, after_lines)) return std::nullopt;
    }
  }

  std::vector<MergeHunk*> order;
  for (MergeHunk& u : undo) {
    // The equal hunk in `later` carries this change, so it goes in once.
    if (!u.done) order.push_back(&u);
  }
  for (MergeHunk& l : later) order.push_back(&l);
  sort_ranges(order);

  std::string out;
  size_t p = 0;
  // With `after` a b c, an undo [1,2) to B and a later insertion of d at 3, this writes a, B, c,
  // d.
  for (const MergeHunk* h : order) {
    if (h->start < p) return std::nullopt;
    for (; p < h->start; ++p) out += after_lines[p];
    for (std::string_view line : h->new_lines) out += line;
    p = h->end;
  }
  for (; p < after_lines.size(); ++p) out += after_lines[p];
  return out;
}

}  // namespace ulvane
