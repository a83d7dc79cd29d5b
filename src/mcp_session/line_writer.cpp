#include "mcp_session/line_writer.hpp"

namespace ulvane {

bool LineWriter::write_line(std::string_view line) {
  std::lock_guard lock(m_);
  if (out_ == nullptr || failed_) return false;
  out_->write(line.data(), static_cast<std::streamsize>(line.size()));
  out_->put('\n');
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
