/*
 * Stateless conversions between stored text and what readers are shown. The marker functions share
 * drop_repeats and return views into the caller's text, so that text must outlive the result. The
 * log month functions filter names by shape before asking whether a file exists. trailer_paths
 * rebuilds paths from a comma-separated value, and the last functions turn tasks, times and text
 * into display or UTF-16 form.
 */
#include "core/formats/shaping.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/formats/library_layout.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kSep = " \xC2\xB7 ";

// The prefix must not be empty, or the loop would not end.
std::string_view drop_repeats(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

}  // namespace

// Dashes go first, then stars: "- * x" becomes "x", but "* - x" becomes "- x".
std::string_view strip_bullet_marks(std::string_view line) { return drop_repeats(drop_repeats(line, "- "), "* "); }

std::string strip_list_marker(std::string_view line, std::size_t min_digits) {
  std::string_view s = strip_bullet_marks(line);
  std::size_t dot = s.find(". ");
  // "12. Build" has its dot at 2 and becomes "Build"; "v1. x" stays whole. With min_digits 0 a
  // bare ". x" passes too, since the digit loop has nothing to reject. Only one number goes: "1.
  // 2. x" becomes "2. x".
  if (dot != std::string_view::npos && dot >= min_digits) {
    bool digits = true;
    for (char c : s.substr(0, dot)) digits = digits && c >= '0' && c <= '9';
    if (digits) s.remove_prefix(dot + 2);
  }
  return std::string(s);
}

std::string_view strip_dash_marker(std::string_view line) { return drop_repeats(line, "- "); }

std::string_view strip_heading_marks(std::string_view line) { return drop_repeats(line, "#"); }

bool is_dash_line(std::string_view line) { return line.starts_with("- "); }

// Only three separators are consumed, so later ones stay in the text: "- a · b · c · d · e" gives
// "d · e".
std::optional<std::string_view> log_entry_text(std::string_view line) {
  if (!is_dash_line(line)) return std::nullopt;
  std::string_view rest = line;
  for (int i = 0; i < 3; ++i) {
    std::size_t at = rest.find(kSep);
    if (at == std::string_view::npos) return line;
    rest.remove_prefix(at + kSep.size());
  }
  return rest;
}

std::string entry_name(const std::filesystem::directory_entry& entry) {
  return sanitize_utf8(entry.path().filename().native());
}

std::vector<std::string> entry_names(const std::vector<std::filesystem::directory_entry>& listing) {
  std::vector<std::string> out;
  out.reserve(listing.size());
  for (const auto& e : listing) out.push_back(entry_name(e));
  return out;
}

bool is_log_month_file(std::string_view name) {
  // "summary.md" is also 10 bytes long and ends in ".md", so it has to be ruled out by name.
  return name.size() == 10 && name.ends_with(".md") && name != "summary.md";
}

std::vector<std::string> existing_log_months(const std::vector<std::string>& folder_names,
                                             const std::vector<std::string>& pending_names,
                                             std::string_view idrel_id,
                                             const std::function<bool(std::string_view)>& exists) {
  std::vector<std::string> out;
  // Folder names come before pending ones, and a name in both lists is returned twice.
  for (const auto* names : {&folder_names, &pending_names}) {
    for (const std::string& name : *names) {
      if (!is_log_month_file(name)) continue;
      std::string rel = log_folder_rel(name);
      if (exists(idrel_file_path(idrel_id, rel))) out.push_back(std::move(rel));
    }
  }
  return out;
}

namespace {

bool begins_library_path(std::string_view piece) {
  return is_in_folder(piece, kProjectsDir) || is_in_folder(piece, kBotsDir) ||
         is_in_folder(piece, ingest_records_folder());
}

// The length of the longest listed path that stands as a whole item at the front of `rest`, else 0.
std::size_t listed_item_at(std::string_view rest, const std::vector<std::string>& listed) {
  // The longest match wins: with "a" and "a, b" both listed, "a, b, c" must lose "a, b", or "b"
  // would be taken for a path of its own. An item must end at ", " or at the end of the value, so
  // "a" does not match "ab".
  std::size_t best = 0;
  for (const std::string& l : listed) {
    if (l.empty() || l.size() <= best || !rest.starts_with(l)) continue;
    if (l.size() == rest.size() || rest.substr(l.size()).starts_with(", ")) best = l.size();
  }
  return best;
}

}  // namespace

std::vector<std::string> trailer_paths(std::string_view value, const std::vector<std::string>& listed) {
  std::vector<std::string> out;
  bool joinable = false;  // the last piece kept began a Library path and was the piece just before
  while (!value.empty()) {
    if (std::size_t whole = listed_item_at(value, listed)) {
      // The 2 covers the ", " after the item; the minimum is for the last item, which has none.
      value.remove_prefix(std::min(value.size(), whole + 2));
      // A listed path was taken out here, so the next piece must not be glued to an older path in
      // out.
      joinable = false;
      continue;
    }
    const std::size_t at = value.find(", ");
    const std::string_view piece = value.substr(0, at);
    if (piece.empty()) {
      joinable = false;
    } else if (joinable && !begins_library_path(piece)) {
      // A file name with ", " in it: the piece carries on the path before it.
      out.back() += ", ";
      // joinable stays true, so further pieces join as well: "projects/a, b, c" comes out as one
      // path.
      out.back() += piece;
    } else {
      out.emplace_back(piece);
      joinable = begins_library_path(piece);
    }
    if (at == std::string_view::npos) break;
    value.remove_prefix(at + 2);
  }
  return out;
}

std::vector<BriefTask> brief_task_entries(const std::vector<const Task*>& tasks, std::size_t n, LocalTime now) {
  std::vector<BriefTask> out;
  for (std::size_t i = 0; i < tasks.size() && i < n; ++i) {
    // Claim and notes are changed on a copy, so the board's task stays as it is. The details below
    // are read from the original because the copy's notes are cleared by then.
    Task copy = clone_task(*tasks[i]);
    if (copy.claim && !live_claim(copy, now)) copy.claim.reset();
    copy.notes.clear();
    std::string line = task_line(copy);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    out.push_back(BriefTask{std::move(line), tasks[i]->notes});
  }
  return out;
}

Json pair_arrays(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Json out = Json::array();
  for (const auto& [a, b] : pairs) out.push_back(Json::array({a, b}));
  return out;
}

std::string journal_time_text(std::int64_t seconds, std::int64_t offset_min) {
  using namespace std::chrono;
  // 128 bits hold the product and the sum for any 64-bit input, so the range can be tested
  // afterwards instead of overflowing.
  __int128 offset = static_cast<__int128>(offset_min) * 60;
  if (offset <= -86400 || offset >= 86400) offset = 0;
  __int128 local = static_cast<__int128>(seconds) + offset;
  // Division rounds towards zero, so times before 1970 need one day less. For local = -60 the
  // quotient is 0, the day becomes -1 and in_day 86340, which prints as 23:59.
  __int128 day_count = local / 86400 - (local % 86400 < 0 ? 1 : 0);
  __int128 in_day = local - day_count * 86400;
  constexpr year_month_day kFirst{year{-32767}, January, day{1}};
  constexpr year_month_day kLast{year{32767}, December, day{31}};
  // Must come before the cast to int and the calendar conversion, which only hold for days in this
  // range.
  if (day_count < sys_days{kFirst}.time_since_epoch().count() ||
      day_count > sys_days{kLast}.time_since_epoch().count()) {
    return {};
  }
  year_month_day date{sys_days{days{static_cast<int>(day_count)}}};
  int y = static_cast<int>(date.year());
  auto secs = static_cast<int>(in_day);
  // The sign is written apart because a width of 4 would count it: year -5 gives "-0005", not
  // "-005".
  std::string year_text = y < 0 ? fmt::format("-{:04}", -y) : fmt::format("{:04}", y);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}", year_text, static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), secs / 3600, secs / 60 % 60);
}

std::u16string to_utf16z(std::string_view text) {
  // The loop below picks the length from the lead byte and reads the following bytes without a
  // bounds check, so it needs well-formed UTF-8.
  std::string clean = sanitize_utf8(text);
  std::u16string out;
  // Enough for any text: sequences of one to three bytes become one unit and four bytes become
  // two. The extra one is the terminator.
  out.reserve(clean.size() + 1);
  for (std::size_t i = 0; i < clean.size();) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(clean[i + k]); };
    char32_t cp;
    std::size_t len;
    unsigned char c0 = b(0);
    if (c0 < 0x80) {
      cp = c0;
      len = 1;
    } else if ((c0 & 0xE0) == 0xC0) {
      cp = ((c0 & 0x1F) << 6) | (b(1) & 0x3F);
      len = 2;
    } else if ((c0 & 0xF0) == 0xE0) {
      cp = ((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      len = 3;
    } else {
      cp = ((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
      len = 4;
    }
    // Code points above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D
    // and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  // This unit is part of the string, so size() counts it.
  out.push_back(u'\0');
  return out;
}

}  // namespace ulvane
