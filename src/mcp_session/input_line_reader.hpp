// Newline-delimited input with a cap on the length of one line: an over-long line is skipped to
// its line end without being kept in memory, and reported as such.
#pragma once

#include <istream>
#include <optional>
#include <string>

namespace ulvane {

struct InputLine {
  std::string text;  // without the line end; empty when too long
  bool too_long = false;
};

class InputLineReader {
 public:
  InputLineReader(std::istream& in, size_t max_line_bytes);

  // The next line; nothing at the end of input. A last line without a line end still counts.
  // Blocks only until some input is there, so an interactive client is answered at once.
  std::optional<InputLine> next();

 private:
  bool fill();

  std::streambuf* in_;
  size_t max_;
  std::string buf_;
  size_t start_ = 0;    // first byte of buf_ not yet handed out
  size_t scanned_ = 0;  // bytes after start_ known to hold no line end
};

}  // namespace ulvane
