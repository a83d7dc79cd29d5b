#include "core/ops/month_log_text.hpp"

#include <fmt/format.h>

namespace ulvane {

namespace {
constexpr std::string_view kSep = " \xC2\xB7 ";  // blank, U+00B7, blank
}

std::string month_log_entry(std::string_view minutes, std::string_view bot_slug,
                            std::string_view kind, std::string_view text) {
  return fmt::format("- {}{}{}{}{}{}{}", minutes, kSep, bot_slug, kSep, kind, kSep, text);
}

std::string month_log_with_entry(std::optional<std::string> current, std::string_view month,
                                 std::string_view entry) {
  // Taken by value: a month log grows large, and the caller's copy is not needed afterwards.
  std::string out = current ? std::move(*current) : fmt::format("# Log {}\n\n", month);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  out.append(entry);
  out.push_back('\n');
  return out;
}

std::vector<std::string> month_log_entry_texts(std::string_view file_text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < file_text.size()) {
    size_t end = file_text.find('\n', pos);
    if (end == std::string_view::npos) end = file_text.size();
    std::string_view line = file_text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("- ")) continue;
    size_t at = 0;
    int seen = 0;
    while (seen < 3) {
      const size_t hit = line.find(kSep, at);
      if (hit == std::string_view::npos) break;
      at = hit + kSep.size();
      ++seen;
    }
    out.emplace_back(seen == 3 ? line.substr(at) : line);
  }
  return out;
}

}  // namespace ulvane
