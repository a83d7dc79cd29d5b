/*
 * Splits a stream into lines through one growing buffer: next looks for a line end and calls fill
 * for more bytes until it finds one or input ends. It reads the stream's buffer directly, so the
 * stream must outlive the reader.
 */
#include "mcp_session/input_line_reader.hpp"

#include <algorithm>

namespace ulvane {

namespace {
constexpr std::streamsize kChunk = 64 * 1024;
}

InputLineReader::InputLineReader(std::istream& in, size_t max_line_bytes) : in_(in.rdbuf()), max_(max_line_bytes) {}

bool InputLineReader::fill() {
  if (in_ == nullptr) return false;
  // Waits for the first byte without consuming it; this also loads the stream's buffer, which
  // in_avail then measures.
  if (std::char_traits<char>::eq_int_type(in_->sgetc(), std::char_traits<char>::eof())) return false;
  // Take what the stream already holds, so a read never waits for more than is there.
  std::streamsize n = std::clamp<std::streamsize>(in_->in_avail(), 1, kChunk);
  // Erasing only once half the buffer is used up saves moving the rest for each short line. The
  // offset scanned_ counts from start_, so it stays valid.
  if (start_ > 0 && start_ >= buf_.size() / 2) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  const size_t old = buf_.size();
  buf_.resize(old + static_cast<size_t>(n));
  const std::streamsize got = in_->sgetn(buf_.data() + old, n);
  buf_.resize(old + static_cast<size_t>(std::max<std::streamsize>(got, 0)));
  return got > 0;
}

std::optional<InputLine> InputLineReader::next() {
  bool discarding = false;
  for (;;) {
    const size_t nl = buf_.find('\n', start_ + scanned_);
    if (nl != std::string::npos) {
      InputLine line;
      const size_t len = nl - start_;
      // A line of exactly max_ bytes still passes. The tail of a discarded line may be short, so
      // the flag is needed as well.
      if (discarding || len > max_) {
        line.too_long = true;
      } else {
        line.text.assign(buf_, start_, len);
      }
      start_ = nl + 1;
      scanned_ = 0;
      return line;
    }
    scanned_ = buf_.size() - start_;
    if (scanned_ > max_) {
      // Past the cap: keep nothing of this line, only look for its end.
      discarding = true;
      buf_.clear();
      start_ = 0;
      scanned_ = 0;
    }
    if (!fill()) {
      const size_t len = buf_.size() - start_;
      if (!discarding && len == 0) return std::nullopt;
      InputLine line;
      if (discarding || len > max_) {
        line.too_long = true;
      } else {
        line.text.assign(buf_, start_, len);
      }
      buf_.clear();
      start_ = 0;
      scanned_ = 0;
      return line;
    }
  }
}

}  // namespace ulvane
