#include "mcpserver/line_writer.hpp"

#include <string>

namespace ulvane {

bool LineWriter::write_line(std::string_view line) {
  std::lock_guard lock(m_);
  if (out_ == nullptr || failed_) return false;
  // The line and its end go out in one system call.
  std::string framed;
  framed.reserve(line.size() + 1);
  framed.append(line).push_back('\n');
  out_->write(framed.data(), static_cast<std::streamsize>(framed.size()));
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
