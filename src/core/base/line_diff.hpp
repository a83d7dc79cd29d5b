// The unified diff that a conflict error carries: from the current text ("current") to the text the
// caller tried to write ("yours"). Lines keep their own line ends and compare exactly; the difference
// is a shortest edit script (Myers, linear space), shown in hunks with 2 lines of context. Equal texts
// give the empty text. Never fails.
// The search is bounded: it runs on the writer, where two large unrelated texts would otherwise
// hold every bot for minutes. Past kShownDiffSteps the rest is shown as whole removals and
// additions, a longer diff that still turns current into yours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

std::string line_diff(std::string_view current, std::string_view yours);

// The edit script under line_diff, for callers that merge rather than show: which lines of `a` and
// of `b` lie outside one longest common subsequence of the two (lines compare exactly).
struct LineEdits {
  std::vector<char> removed;  // per line of a
  std::vector<char> added;    // per line of b
};
// About a fifth of a second of search on this machine.
inline constexpr std::size_t kShownDiffSteps = 40'000'000;
// `max_steps` bounds the search as above; merges keep the shortest script whatever it costs.
LineEdits line_edits(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                     std::size_t max_steps = SIZE_MAX);

}  // namespace ulvane
