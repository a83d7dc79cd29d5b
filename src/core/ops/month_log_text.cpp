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

}  // namespace ulvane
