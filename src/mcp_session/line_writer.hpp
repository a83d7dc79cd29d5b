// The one writer of standard output: each message is written whole, as one line, and flushed
// before the next one starts, so lines of concurrent answers never interleave.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

namespace ulvane {

class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(&out) {}

  // False when the output has failed or was closed; the line is then dropped.
  bool write_line(std::string_view line);
  bool failed() const;
  // Later lines are dropped; the stream is no longer touched.
  void close();

 private:
  mutable std::mutex m_;
  std::ostream* out_;
  bool failed_ = false;
};

}  // namespace ulvane
