#include "mcp_session/line_writer.hpp"

#include <string>

namespace ulvane {

bool LineWriter::write_line(std::string_view line) {
  // The line and its end go to the stream in one write: a long line otherwise leaves the stream in
  // one system write and its line feed in a second, and a client that waits for the line feed waits
  // for whatever this thread meets between the two.
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line).push_back('\n');
  std::lock_guard lock(m_);
  if (out_ == nullptr || failed_) return false;
  out_->write(whole.data(), static_cast<std::streamsize>(whole.size()));
  out_->flush();
  if (!*out_) failed_ = true;
  return !failed_;
}

bool LineWriter::failed() const {
  std::lock_guard lock(m_);
  return failed_;
}

void LineWriter::close() {
  std::lock_guard lock(m_);
  out_ = nullptr;
}

}  // namespace ulvane
