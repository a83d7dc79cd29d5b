// The lines of a text: the pieces between "\n", each without its "\n" and without one "\r" right
// before it; a final "\n" does not start an empty last line. Views point into the text.
#pragma once

#include <string_view>
#include <vector>

namespace ulvane {

class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}
  // Sets `line` to the next line and answers true, or answers false at the end.
  bool next(std::string_view& line) {
    if (done_ || rest_.empty()) return false;
    std::size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) {
      line = rest_;
      rest_ = {};
      done_ = true;
    } else {
      line = rest_.substr(0, nl);
      rest_.remove_prefix(nl + 1);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

inline std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  LineReader r(text);
  for (std::string_view line; r.next(line);) out.push_back(line);
  return out;
}

}  // namespace ulvane
