// The unified diff that a conflict error carries: from the current text ("current") to the text the
// caller tried to write ("yours"). Lines keep their own line ends and compare exactly; the difference
// is a shortest edit script (Myers, run to the end with no time limit, linear space), shown in hunks
// with 2 lines of context. Equal texts give the empty text. Never fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

std::string line_diff(std::string_view current, std::string_view yours);

// The lines of a text, each with its own line end (the last may have none); no lines when empty.
std::vector<std::string_view> split_diff_lines(std::string_view text);

// The edit script under line_diff, for callers that merge rather than show: which lines of `a` and
// of `b` lie outside one longest common subsequence of the two (lines compare exactly).
struct LineEdits {
  std::vector<char> removed;  // per line of a
  std::vector<char> added;    // per line of b
};
LineEdits line_edits(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b);

}  // namespace ulvane
