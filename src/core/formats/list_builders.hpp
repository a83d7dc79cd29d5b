// Shared operations that turn a text or a list into another list. They keep no state, never fail on
// their input and keep the input's order. Lines are split as LineReader does; "trimmed" means Unicode
// white space removed at both ends.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json_text.hpp"
#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/pack_records.hpp"
#include "core/formats/shaping.hpp"
#include "core/formats/task_board.hpp"

namespace ulvane {

// Line iterators, collected. Views point into the text.
std::vector<std::string_view> trimmed_line_views(std::string_view text);  // trimmed, empty ones skipped
std::vector<std::string> trimmed_lines(std::string_view text);
std::vector<std::string_view> content_lines(std::string_view text);  // also skips lines opening "<!--"
std::vector<std::string> bullet_text(std::string_view text);

std::vector<std::string> split_text_lines(std::string_view text);
std::vector<std::string> bullet_items(std::string_view text);
// Lines (untrimmed, empty ones included) that equal none of `drop`.
std::vector<std::string> lines_not_in(std::string_view text, const std::vector<std::string>& drop);
// Pieces between every "\n" and every ";"; empty pieces and white space stay.
std::vector<std::string> split_steps_text(std::string_view text);
std::string forward_slashes(std::string_view text);

// one_line of each text; texts that come out empty are dropped.
std::vector<std::string> one_line_all(const std::vector<std::string>& texts);
std::vector<std::string> format_items(const std::vector<std::string>& texts);
// The rules a focus pack shows: each text cut to 160 characters with clip_chars.
std::vector<std::string> clip_rules(const std::vector<std::string>& texts);
// The first n texts, each clipped to 90 characters.
std::vector<std::string> clip_first_n(const std::vector<std::string>& texts, std::size_t n);
// The trimmed text of every string element; other elements are skipped. A JSON string counts as one
// trimmed text, kept only when not empty; any other value gives an empty list.
std::vector<std::string> json_string_items(const Json& value);
std::vector<std::string> names_not_in(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                      const std::vector<std::string>& exclude);
std::vector<std::string> pair_lines(const std::vector<std::pair<std::string, std::string>>& pairs);
std::vector<std::string> pair_texts(const std::vector<std::pair<std::string, std::uint64_t>>& pairs);
// Copies of the members of an ordered set, in set order.
std::vector<std::string> set_texts(const std::set<std::string>& set);
std::vector<std::string> recall_collect_lines(std::set<std::string>&& set);
std::vector<std::string> clone_texts(const std::vector<const std::string*>& refs);

// Task board and brief.
std::vector<const Task*> collect_refs(const std::vector<BoardEntry>& entries);  // tasks not done
std::vector<BriefTask> brief_tasks(const std::vector<const Task*>& tasks, std::size_t n, LocalTime now);
std::vector<std::string> dash_lines(std::string_view text);
std::vector<Json> tasks_json(const std::vector<BoardEntry>& first, const std::vector<BoardEntry>& second,
                             LocalTime now, std::string_view filter);

// Focus pack. The content lines of a section without their list marks and number prefix, where a
// bare ". " counts as a number prefix too.
std::vector<std::string> focus_bullets(std::string_view section_text);
std::vector<std::string> focus_state_items(const std::vector<const FocusItem*>& items);
std::vector<const FocusItem*> section_item_refs(const std::vector<const FocusItem*>& items, FocusSection section);
std::vector<const FocusItem*> suggested_task_refs(const std::vector<const FocusItem*>& items);
// The names that is_log_month_file accepts, in input order.
std::vector<std::string> collect_log_month_files(const std::vector<std::string>& names);
std::vector<std::string> workflow_bullets(std::string_view section_text);

// History, logs, roll-ups, ingest.
// Each Library path as the path inside its Idrel (unchanged when it is not an Idrel file).
std::vector<std::string> collect_change_paths(const std::vector<std::string>& library_paths);
std::vector<std::string> collect_history_lines(std::string_view paths_trailer, const std::vector<std::string>& listed);
std::vector<std::string> log_dash_lines(std::string_view month_log);
std::vector<std::string> log_file_names(const std::vector<std::filesystem::directory_entry>& listing);
std::vector<std::string> compress_item_refs(std::string_view text);
std::vector<std::string> ingest_bullets(std::string_view text);

// The heading name (title) of each section, in order.
std::vector<std::string> section_names(const SectionDoc& doc);

// One line per search hit: path, "#", section, ": " and the snippet on one line.
template <class Hit>
std::vector<std::string> format_record_lines(const std::vector<Hit>& hits) {
  std::vector<std::string> out;
  out.reserve(hits.size());
  for (const Hit& h : hits) out.push_back(h.path + "#" + h.section + ": " + one_line(h.snippet));
  return out;
}

// Records: anything with `path`; journal writes with `undo_id`, `bot`, `tool`, `what`.
template <class Change>
std::vector<std::string> change_paths(const std::vector<Change>& changes) {
  return journal_change_paths(changes);
}

template <class Write>
std::vector<std::string> write_undo_ids(const std::vector<Write>& writes) {
  std::vector<std::string> out;
  out.reserve(writes.size());
  for (const Write& w : writes) out.push_back(w.undo_id);
  return out;
}

// "- <bot> · <tool>: <what>" for each write.
template <class Write>
std::vector<std::string> write_lines(const std::vector<Write>& writes) {
  std::vector<std::string> out;
  out.reserve(writes.size());
  for (const Write& w : writes) out.push_back("- " + w.bot + " \xC2\xB7 " + w.tool + ": " + w.what);
  return out;
}

// The parent list of a new commit: the head alone, or none for the first commit.
template <class Commit>
std::vector<Commit> one_parent(std::optional<Commit> head) {
  std::vector<Commit> out;
  if (head) out.push_back(std::move(*head));
  return out;
}

}  // namespace ulvane
