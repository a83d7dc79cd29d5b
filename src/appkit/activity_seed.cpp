#include "appkit/activity_seed.hpp"

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appkit/activity_feed.hpp"
#include "core/base/json_text.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

namespace {
constexpr std::size_t kPiece = 1u << 16;

// Keeps the last `keep` lines of a text fed in pieces; a carriage return before a line feed goes
// with it, and a text's final line end makes no empty last line.
class LastLines {
 public:
  explicit LastLines(std::size_t keep) : keep_(keep) {}
  void feed(std::string_view s) {
    while (!s.empty()) {
      const void* nl = std::memchr(s.data(), '\n', s.size());
      if (!nl) {
        partial_.append(s);
        return;
      }
      const auto at = static_cast<std::size_t>(static_cast<const char*>(nl) - s.data());
      partial_.append(s.substr(0, at));
      finish_line();
      s.remove_prefix(at + 1);
    }
  }
  std::deque<std::string> take() {
    if (!partial_.empty()) finish_line();
    return std::move(lines_);
  }

 private:
  void finish_line() {
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    std::string next;
    if (lines_.size() == keep_) {
      // Reuse the oldest line's buffer for the next one.
      next = std::move(lines_.front());
      lines_.pop_front();
      next.clear();
    }
    lines_.push_back(std::exchange(partial_, std::move(next)));
  }

  std::size_t keep_;
  std::deque<std::string> lines_;
  std::string partial_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";


// The end of the file from the start of its last `lines` lines: read backwards until the line end
// before them (a line end that ends the file closes the last line and starts none).
std::optional<std::string> last_lines_text(const std::filesystem::path& file, std::size_t lines) {
  std::vector<std::string> pieces;  // last first
  std::size_t line_ends = 0;
  bool file_end = true;
  std::optional<std::size_t> cut;  // in the last piece read: where the kept text starts
  auto read = platform::read_file_backwards(file, kPiece, [&](std::string_view piece) {
    std::size_t end = piece.size();
    if (file_end && end > 0 && piece[end - 1] == '\n') --end;
    file_end = false;
    while (end > 0) {
      const void* nl = memrchr(piece.data(), '\n', end);
      if (!nl) break;
      end = static_cast<std::size_t>(static_cast<const char*>(nl) - piece.data());
      if (++line_ends == lines) {
        cut = end + 1;
        break;
      }
    }
    pieces.emplace_back(cut ? piece.substr(*cut) : piece);
    return !cut;
  });
  if (!read) return std::nullopt;
  std::string text;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) text += *it;
  return text;
}

}  // namespace

std::vector<Json> activity_seed(const std::filesystem::path& activity_log) {
  const std::optional<std::string> text = last_lines_text(activity_log, kSeedLines);
  // A cut always falls just after a line end, so the kept text is checked as text of its own.
  if (!text || !is_valid_utf8(*text)) return {};
  LastLines tail(kSeedLines);
  tail.feed(*text);
  std::vector<Json> seeded;
  for (const std::string& line : tail.take()) {
    // Our JSON reader would pass over a byte-order mark; a line that begins with one is not JSON.
    if (line.starts_with(kByteOrderMark)) continue;
    auto value = parse_json(line);
    if (!value) continue;
    if (value->is_null()) *value = Json::object();
    if (!value->is_object()) continue;
    auto bot = value->find("bot");
    const bool remote = bot != value->end() && bot->is_string() && is_remote_bot(bot->get_ref<const std::string&>());
    (*value)["remote"] = remote;
    seeded.push_back(std::move(*value));
  }
  return seeded;
}

}  // namespace ulvane
