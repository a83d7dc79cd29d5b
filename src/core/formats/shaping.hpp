// Small line, list and record conversions shared by the read tools, the brief, the history listing,
// chat ingest and the Library pipe. Pure functions; the file-name steps read nothing themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/base/json_text.hpp"
#include "core/formats/task_board.hpp"

namespace ulvane {

// A task's tasks.md line (with no notes) and the task's notes as detail lines, as the brief shows it.
struct BriefTask {
  std::string line;
  std::vector<std::string> details;
  bool operator==(const BriefTask&) const = default;
};

// Removes leading "- " repeats, then leading "* " repeats.
std::string_view strip_bullet_marks(std::string_view line);
// strip_bullet_marks, then a "<digits>. " numbering prefix of at least `min_digits` digits (a workflow
// step wants one; a focus pack's rule line also drops a bare ". ").
std::string strip_list_marker(std::string_view line, std::size_t min_digits = 1);
// Removes every leading "- ".
std::string_view strip_dash_marker(std::string_view line);
// Removes every leading "#"; a space after the marks stays.
std::string_view strip_heading_marks(std::string_view line);
// The text field of a month-log "- " line: what follows its third " · " (the whole line when it has
// fewer than three). None for lines that do not begin with "- ".
std::optional<std::string_view> log_entry_text(std::string_view line);
// The line filter of dash_lines: the line begins with "- ".
bool is_dash_line(std::string_view line);

// A folder entry's name as text; invalid UTF-8 becomes U+FFFD.
std::string entry_name(const std::filesystem::directory_entry& entry);
std::vector<std::string> entry_names(const std::vector<std::filesystem::directory_entry>& listing);
// A month log file name, <YYYY-MM>.md: 10 bytes ending in ".md", other than summary.md (the roll-up
// summaries of the same folder). The 7 bytes in front are not tested further.
bool is_log_month_file(std::string_view name);
// Idrel-relative "log/<YYYY-MM>.md" paths of month files among the log folder's names and the overlay's
// names, in input order, kept only when `exists` holds for "projects/<idrel>/log/<name>".
std::vector<std::string> existing_log_months(const std::vector<std::string>& folder_names,
                                             const std::vector<std::string>& pending_names,
                                             std::string_view idrel_id,
                                             const std::function<bool(std::string_view)>& exists);

// The paths a Paths trailer value names that are not listed yet. Listed paths are taken out as whole
// items first; the rest is split at ", " (empty pieces skipped), and a piece that does not begin a
// Library path ("projects/", "bots/", ".ulvane/ingests/") carries on the Library path just before it,
// since a file name may hold ", " itself.
std::vector<std::string> trailer_paths(std::string_view trailer_value, const std::vector<std::string>& listed);

// At most `n` tasks, in order: each as a BriefTask whose line is task_line of a copy without notes and
// without a claim that is not live at `now`, its line end cut off; the details are the task's own notes.
std::vector<BriefTask> brief_task_entries(const std::vector<const Task*>& tasks, std::size_t n, LocalTime now);

// Each pair as a two-element JSON array of strings.
Json pair_arrays(const std::vector<std::pair<std::string, std::string>>& pairs);

// "%Y-%m-%d %H:%M" of a journal time (seconds since 1970 UTC) shifted by its offset in minutes; an
// offset of a day or more is ignored; a date out of the calendar's range gives the empty text.
std::string journal_time_text(std::int64_t seconds, std::int64_t offset_min);

// UTF-16 code units of a text and one terminating 0 unit.
std::u16string to_utf16z(std::string_view text);

// The id of each access entry whose id is one of `ids`, in entry order.
template <class Entry>
std::vector<std::string> known_access_ids(const std::vector<Entry>& entries, const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const Entry& e : entries) {
    const auto& id = std::get<0>(e);
    for (const std::string& want : ids) {
      if (id == want) {
        out.emplace_back(id);
        break;
      }
    }
  }
  return out;
}

// The first entry whose key equals `key` byte for byte, or null.
template <class Entry>
const Entry* find_access_entry(const std::vector<Entry>& entries, std::string_view key) {
  for (const Entry& e : entries) {
    if (std::string_view(std::get<0>(e)) == key) return &e;
  }
  return nullptr;
}

// The `path` of each journal change row, in order.
template <class Row>
std::vector<std::string> journal_change_paths(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(r.path);
  return out;
}

}  // namespace ulvane
