// A real Library with one Idrel "site" for the roll-up tests, and the texts of its log and inbox
// lines. Today is 2026-12-14 on the settable clock, so with the default 30 days the cutoff is
// 2026-11-14.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/ops/ops_library.hpp"

namespace ulvane::ops_test {

inline const std::string kDot = " \xC2\xB7 ";

inline std::string log_line(std::string_view date, std::string_view bot, std::string_view kind,
                            std::string_view text) {
  return fmt::format("- {} 09:00{}{}{}{}{}{}", date, kDot, bot, kDot, kind, kDot, text);
}

inline std::string note_line(std::string_view date, std::string_view bot, std::string_view text) {
  return fmt::format("- {} 09:00{}{}{}{}", date, kDot, bot, kDot, text);
}

// A text of `words` words that no other seed's text is similar to.
inline std::string long_text(int seed, int words = 40) {
  std::string out;
  for (int i = 0; i < words; ++i) out += fmt::format("{}{}", i ? " " : "", sha256_hex(fmt::format("{}-{}", seed, i)).substr(0, 6));
  return out;
}

// A month file of `n` log lines dated day 1.. of the month, each with a long text.
inline std::string month_file(std::string_view month, int n, int seed = 0, std::string_view bot = "claude-code") {
  std::string out = fmt::format("# Log {}\n\n", month);
  for (int i = 0; i < n; ++i) {
    out += log_line(fmt::format("{}-{:02}", month, i % 28 + 1), bot, i % 3 ? "did" : "found", long_text(seed + i)) + "\n";
  }
  return out;
}

inline std::string inbox_file(const std::vector<std::string>& lines) {
  std::string out = "# Inbox\nNotes waiting to be filed.\n\n## Items\n";
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class RollupLibrary {
 public:
  RollupLibrary() { lib.ok("idrel_create", {{"title", "Site"}}); }
  std::string file(std::string_view rel) const { return lib.file(fmt::format("projects/site/{}", rel)); }
  void put(std::string_view rel, std::string_view text) const { lib.put(fmt::format("projects/site/{}", rel), text); }
  Engine& engine() { return lib.engine(); }

  OpsLibrary lib;
};

}  // namespace ulvane::ops_test
