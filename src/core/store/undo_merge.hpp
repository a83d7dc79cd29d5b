// The three-way merge that lets an undo go through after later writes to the same file: the write's
// reversal (after -> before) is applied on top of the later changes (after -> current) when the two
// do not touch the same lines. Lines keep their line ends and compare exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

// A maximal run of changed lines against a base: base lines [start, end) are replaced by new_lines
// (start == end for a pure insertion).
struct LineHunk {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::vector<std::string_view> new_lines;  // views into the other text
};

// The hunks from `base` to `other`, by increasing start.
std::vector<LineHunk> line_hunks(const std::vector<std::string_view>& base, const std::vector<std::string_view>& other);

// `current` with the write that turned `before` into `after` undone; none when the undo conflicts
// with later changes. Next to a later change it goes through only when the line at the meeting
// point is blank, a list item ("- ") or a heading ("#"). Never fails.
std::optional<std::string> merge_undo(std::string_view before, std::string_view after, std::string_view current);

}  // namespace ulvane
