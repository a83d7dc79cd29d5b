#include "appkit/activity_seed.hpp"

#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "appkit/activity_feed.hpp"
#include "core/base/json_text.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

namespace {
constexpr std::size_t kPiece = 1u << 16;

// The byte length of the sequence a lead byte starts; 1 for bytes no sequence starts with, so
// the check of the text they sit in refuses them.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// Checks UTF-8 over pieces as one text: a sequence cut by a piece's end is carried into the next.
class Utf8Pieces {
 public:
  void feed(std::string_view s) {
    if (bad_) return;
    if (!carry_.empty()) {
      const std::size_t want = sequence_length(static_cast<unsigned char>(carry_[0]));
      const std::size_t take = std::min(want - carry_.size(), s.size());
      carry_.append(s.substr(0, take));
      s.remove_prefix(take);
      if (carry_.size() < want) return;
      if (!is_valid_utf8(carry_)) {
        bad_ = true;
        return;
      }
      carry_.clear();
    }
    std::size_t cut = s.size();
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
      const auto c = static_cast<unsigned char>(s[s.size() - back]);
      if ((c & 0xC0) == 0x80) continue;
      if (sequence_length(c) > back) cut = s.size() - back;
      break;
    }
    if (!is_valid_utf8(s.substr(0, cut))) {
      bad_ = true;
      return;
    }
    carry_.assign(s.substr(cut));
  }
  bool valid() const { return !bad_ && carry_.empty(); }

 private:
  std::string carry_;
  bool bad_ = false;
};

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
}  // namespace

std::vector<Json> activity_seed(const std::filesystem::path& activity_log) {
  Utf8Pieces utf8;
  LastLines tail(kSeedLines);
  auto read = platform::read_file_pieces(activity_log, kPiece, [&](std::string_view piece) {
    utf8.feed(piece);
    tail.feed(piece);
  });
  if (!read || !utf8.valid()) return {};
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
