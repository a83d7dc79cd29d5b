// The unified diff of two texts: by default the one a conflict error carries, from the current text
// ("current") to the text the caller tried to write ("yours") with 2 lines of context. Lines keep
// their own line ends and compare exactly; the difference is a shortest edit script (Myers, linear
// space), shown in hunks with `context` lines around each change; changes at most 2 * context
// unchanged lines apart share a hunk. Equal texts give the empty text, without headers. Never fails.
// A conflict's search is bounded: it runs on the writer, where two large unrelated texts would
// otherwise hold every bot for minutes. Past kShownDiffSteps the rest is shown as whole removals and
// additions, a longer diff that still turns current into yours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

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

struct DiffLayout {
  std::size_t context = 2;
  std::string_view old_header = "current";  // the text after "--- "
  std::string_view new_header = "yours";    // the text after "+++ "
  std::size_t max_steps = kShownDiffSteps;  // SIZE_MAX: the shortest script, however long the search
};

std::string line_diff(std::string_view current, std::string_view yours, const DiffLayout& layout = {});

}  // namespace ulvane
