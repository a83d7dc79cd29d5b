/*
 * Turns the planned groups into staged file changes. The entries are first gathered by file, so
 * that each file is read, filtered and staged once, and the summary file gets its new sections
 * last. A failed read returns at once and leaves in the overlay what was staged before it, so an
 * overlay from a failed call holds only part of the roll-up.
 */
#include "core/rollup/stage_rollup.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/formats/library_layout.hpp"
#include "core/formats/roll_summary.hpp"
#include "core/library/engine.hpp"
#include "core/library/pending_writes.hpp"

namespace ulvane {

namespace {

// Only the file's side goes through this, so the entries' lines have to come without line ends: "-
// a\r\n" in the file then matches "- a".
std::string_view line_key(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Takes off one line end at most, where line_key takes off the whole run.
std::string_view without_line_end(std::string_view line) {
  if (line.ends_with("\r\n")) return line.substr(0, line.size() - 2);
  if (line.ends_with('\n')) return line.substr(0, line.size() - 1);
  return line;
}

// The text without one line per item of `remove` (the first equal lines go), and whether a "- " line
// is left.
std::pair<std::string, bool> remove_lines(std::string_view text, const std::vector<std::string_view>& lines) {
  // A count per text: two equal entries take out the first two of three equal lines and the third
  // stays. An item without an equal line in the text has no effect.
  std::unordered_map<std::string_view, std::size_t> remove;
  for (std::string_view l : lines) ++remove[l];
  std::string out;
  out.reserve(text.size());
  bool has_entry = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    // The line keeps its "\n", so what stays is copied byte for byte, and a last line without a
    // newline remains so.
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (!remove.empty()) {
      auto it = remove.find(line_key(line));
      if (it != remove.end()) {
        if (--it->second == 0) remove.erase(it);
        continue;
      }
    }
    out.append(line);
    const std::string_view bare = without_line_end(line);
    if (bare.size() >= 2 && bare.starts_with("- ")) has_entry = true;
  }
  return {std::move(out), has_entry};
}

}  // namespace

Status stage_rollup(const Engine& engine, PendingWrites& pending, std::string_view id,
                    const std::vector<CompressGroup>& groups, const GroupTexts& texts, std::string_view roll_id) {
  // The map holds views of the entries' strings, so `groups` must stay unchanged while it is in
  // use.
  std::map<std::string_view, std::vector<std::string_view>> by_file;
  for (const CompressGroup& g : groups) {
    for (const CompressEntry& e : g.entries) by_file[e.path].push_back(e.line);
  }
  for (const auto& [path, lines] : by_file) {
    auto text = read_pending_checked(pending, engine, path);
    if (!text) return fail(text.error());
    auto [kept, has_entry] = remove_lines(text->value_or(std::string()), lines);
    if (path.ends_with("/inbox.md") || has_entry) {
      stage_text(pending, path, std::move(kept));
    } else {
      stage_delete(pending, path);
    }
  }

  const std::string summary_path = roll_summary_path(id);
  auto existing = read_pending_checked(pending, engine, summary_path);
  if (!existing) return fail(existing.error());
  std::vector<RollSection> sections;
  for (std::size_t i = 0; i < groups.size() && i < texts.size(); ++i) {
    const CompressGroup& g = groups[i];
    RollSection s;
    s.label = g.label;
    s.count = g.entries.size();
    // The entries need no order here, but the group must not be empty: lo and hi are dereferenced.
    auto [lo, hi] = std::minmax_element(g.entries.begin(), g.entries.end(),
                                        [](const CompressEntry& a, const CompressEntry& b) { return a.date < b.date; });
    s.from = day_text(lo->date);
    s.to = day_text(hi->date);
    s.source = texts[i].second;
    s.summary = texts[i].first;
    sections.push_back(std::move(s));
  }
  // Keeps a missing file apart from an empty one. The view points into `existing`, which has to
  // live until the append is done.
  std::optional<std::string_view> before;
  if (*existing) before = **existing;
  stage_text(pending, summary_path, append_roll_sections(before, sections, roll_id));
  return {};
}

}  // namespace ulvane
