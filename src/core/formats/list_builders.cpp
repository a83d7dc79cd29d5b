/*
 * Turns texts, JSON values, board entries and focus items into lists for other code to use. The
 * text functions walk lines in one of two ways: through each_trimmed, which drops blank lines, or
 * with LineReader directly, which leaves it to the loop body whether a blank line becomes an item.
 * Results made of views or pointers own nothing, so their input has to outlive them, while results
 * made of strings are copies. The loops keep the order of their input, and several functions only
 * forward to a shared helper.
 */
#include "core/formats/list_builders.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/formats/idrel_path.hpp"
#include "core/formats/line_reader.hpp"

namespace ulvane {

namespace {


// Hands `f` each line as a view into `text`, trimmed and never empty. The callers build their
// lists inside `f`, so they differ only in what they do with a line.
template <class F>
void each_trimmed(std::string_view text, F&& f) {
  LineReader reader(text);
  for (std::string_view line; reader.next(line);) {
    std::string_view t = trim_white_space(line);
    if (!t.empty()) f(t);
  }
}

std::vector<std::string> copies(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

}  // namespace

// The views point into `text`, so do not pass a temporary string and keep the result.
// trimmed_lines gives copies for that case.
std::vector<std::string_view> trimmed_line_views(std::string_view text) {
  std::vector<std::string_view> out;
  each_trimmed(text, [&](std::string_view t) { out.push_back(t); });
  return out;
}

std::vector<std::string> trimmed_lines(std::string_view text) { return copies(trimmed_line_views(text)); }

std::vector<std::string_view> content_lines(std::string_view text) {
  std::vector<std::string_view> out;
  each_trimmed(text, [&](std::string_view t) {
    // Decided line by line: a line that begins with the comment mark goes whole, with any text
    // after the comment's end, while later lines of a longer comment stay.
    if (!t.starts_with("<!--")) out.push_back(t);
  });
  return out;
}

std::vector<std::string> bullet_text(std::string_view text) {
  std::vector<std::string> out;
  each_trimmed(text, [&](std::string_view t) {
    // Trimmed again because cutting the mark can leave spaces in front, or nothing at all, in
    // which case the line gives no item.
    std::string_view item = trim_white_space(strip_bullet_marks(t));
    if (!item.empty()) out.emplace_back(item);
  });
  return out;
}

std::vector<std::string> split_text_lines(std::string_view text) { return trimmed_lines(text); }

std::vector<std::string> bullet_items(std::string_view text) { return bullet_text(text); }

std::vector<std::string> lines_not_in(std::string_view text, const std::vector<std::string>& drop) {
  std::vector<std::string> out;
  LineReader reader(text);
  for (std::string_view line; reader.next(line);) {
    bool dropped = false;
    // Compares the raw line, so indentation counts, and blank lines stay unless `drop` holds an
    // empty string.
    for (const std::string& d : drop) dropped = dropped || d == line;
    if (!dropped) out.emplace_back(line);
  }
  return out;
}

std::vector<std::string> split_steps_text(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs one step past the last byte so that the final piece is stored without a separator after
  // it; the end test comes first to keep text[i] in range. Pieces are neither trimmed nor
  // filtered: "a;b\n" gives "a", "b" and "", and an empty text gives one empty string.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == ';') {
      out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::vector<std::string> one_line_all(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    std::string line = one_line(t);
    // Texts that come out empty are dropped, so positions in the result need not match those in
    // `texts`.
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> clip_rules(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(clip_chars(t, 160));
  return out;
}

// Takes at most `n` texts from the front; an `n` above the size of the list takes them all, and 0
// gives an empty list.
std::vector<std::string> clip_first_n(const std::vector<std::string>& texts, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < texts.size() && i < n; ++i) out.push_back(clip_chars(texts[i], 90));
  return out;
}

std::vector<std::string> section_names(const SectionDoc& doc) {
  std::vector<std::string> out;
  out.reserve(doc.sections.size());
  for (const Section& s : doc.sections) out.push_back(s.title);
  return out;
}

std::vector<std::string> format_items(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back("- " + t);
  return out;
}

// Accepts a single string or an array, and any other type gives an empty list. A blank single
// string is dropped, but a blank string in an array stays as an empty item: ["a", 1, " "] gives
// "a" and "", with the number skipped.
std::vector<std::string> json_string_items(const Json& value) {
  std::vector<std::string> out;
  if (value.is_string()) {
    std::string_view t = trim_white_space(value.get_ref<const std::string&>());
    if (!t.empty()) out.emplace_back(t);
  } else if (value.is_array()) {
    for (const Json& e : value) {
      if (e.is_string()) out.emplace_back(trim_white_space(e.get_ref<const std::string&>()));
    }
  }
  return out;
}

std::vector<std::string> names_not_in(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                      const std::vector<std::string>& exclude) {
  std::vector<std::string> out;
  // Loops over pointers because a braced list of the vectors themselves would copy both. Names are
  // not made unique: {a, b} and {b, c} without {c} give a, b, b.
  for (const auto* list : {&first, &second}) {
    for (const std::string& name : *list) {
      bool excluded = false;
      for (const std::string& x : exclude) excluded = excluded || x == name;
      if (!excluded) out.push_back(name);
    }
  }
  return out;
}

std::vector<std::string> pair_lines(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const auto& [a, b] : pairs) out.push_back(a + ": " + b);
  return out;
}

std::vector<std::string> pair_texts(const std::vector<std::pair<std::string, std::uint64_t>>& pairs) {
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const auto& [text, count] : pairs) out.push_back(fmt::format("{} {}", text, count));
  return out;
}

// A set iterates in sorted order without duplicates, and the list takes over both properties.
std::vector<std::string> set_texts(const std::set<std::string>& set) { return {set.begin(), set.end()}; }

// Elements of a set are const, so a plain loop could only copy them. Extracting a node gives its
// string back as movable; taking the first node each time keeps the sorted order and leaves `set`
// empty at the end.
std::vector<std::string> recall_collect_lines(std::set<std::string>&& set) {
  std::vector<std::string> out;
  out.reserve(set.size());
  while (!set.empty()) out.push_back(std::move(set.extract(set.begin()).value()));
  return out;
}

std::vector<std::string> clone_texts(const std::vector<const std::string*>& refs) {
  std::vector<std::string> out;
  out.reserve(refs.size());
  // Each pointer is dereferenced without a test, so `refs` must hold no null.
  for (const std::string* r : refs) out.push_back(*r);
  return out;
}

// Collects the unchecked tasks in board order; entries for which as_task gives null are passed
// over. Treat the pointers as valid only while `entries` stays unchanged.
std::vector<const Task*> collect_refs(const std::vector<BoardEntry>& entries) {
  std::vector<const Task*> out;
  for (const BoardEntry& e : entries) {
    const Task* t = as_task(e);
    if (t != nullptr && !t->checked) out.push_back(t);
  }
  return out;
}

std::vector<BriefTask> brief_tasks(const std::vector<const Task*>& tasks, std::size_t n, LocalTime now) {
  return brief_task_entries(tasks, n, now);
}

// Keeps a matching line as it stands, mark included, where log_dash_lines stores only the text
// that log_entry_text returns.
std::vector<std::string> dash_lines(std::string_view text) {
  std::vector<std::string> out;
  LineReader reader(text);
  for (std::string_view line; reader.next(line);) {
    if (is_dash_line(line)) out.emplace_back(line);
  }
  return out;
}

std::vector<Json> tasks_json(const std::vector<BoardEntry>& first, const std::vector<BoardEntry>& second,
                             LocalTime now, std::string_view filter) {
  std::vector<Json> out;
  for (const auto* list : {&first, &second}) {
    for (const BoardEntry& e : *list) {
      // An entry for which task_json gives no value is left out, so the result can be shorter than
      // the two boards together. Entries of `first` come before those of `second`.
      if (std::optional<Json> j = task_json(e, now, filter)) out.push_back(std::move(*j));
    }
  }
  return out;
}

std::vector<std::string> focus_bullets(std::string_view section_text) {
  std::vector<std::string> out;
  // content_lines has already removed blank and comment lines, and its views stay valid here
  // because they point into `section_text`.
  for (std::string_view line : content_lines(section_text)) out.push_back(strip_list_marker(line, 0));
  return out;
}

std::vector<std::string> focus_state_items(const std::vector<const FocusItem*>& items) {
  std::vector<std::string> out;
  for (const FocusItem* item : items) {
    if (item->section == FocusSection::Decisions) out.push_back(item->key);
  }
  return out;
}

// Passes the same pointers on without copying the items, so the result lives no longer than they
// do. Null pointers are not allowed in `items`.
std::vector<const FocusItem*> section_item_refs(const std::vector<const FocusItem*>& items, FocusSection section) {
  std::vector<const FocusItem*> out;
  for (const FocusItem* item : items) {
    if (item->section == section) out.push_back(item);
  }
  return out;
}

std::vector<const FocusItem*> suggested_task_refs(const std::vector<const FocusItem*>& items) {
  return section_item_refs(items, FocusSection::SuggestedTask);
}

std::vector<std::string> collect_log_month_files(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (is_log_month_file(name)) out.push_back(name);
  }
  return out;
}

std::vector<std::string> workflow_bullets(std::string_view section_text) {
  std::vector<std::string> out;
  // Differs from focus_bullets in that comment lines stay, since trimmed_line_views drops only
  // blank ones.
  for (std::string_view line : trimmed_line_views(section_text)) out.push_back(strip_list_marker(line));
  return out;
}

std::vector<std::string> collect_history_lines(std::string_view paths_trailer, const std::vector<std::string>& listed) {
  return trailer_paths(paths_trailer, listed);
}

// Gives one result for each path, so position i in the result belongs to position i in
// `library_paths`.
std::vector<std::string> collect_change_paths(const std::vector<std::string>& library_paths) {
  std::vector<std::string> out;
  out.reserve(library_paths.size());
  for (const std::string& p : library_paths) out.push_back(idrel_inner_path(p));
  return out;
}

std::vector<std::string> log_dash_lines(std::string_view month_log) {
  std::vector<std::string> out;
  LineReader reader(month_log);
  for (std::string_view line; reader.next(line);) {
    // The view points into `month_log`, so it is copied into a string before it is stored. Lines
    // that are not log entries give none and are skipped.
    if (std::optional<std::string_view> text = log_entry_text(line)) out.emplace_back(*text);
  }
  return out;
}

std::vector<std::string> log_file_names(const std::vector<std::filesystem::directory_entry>& listing) {
  return entry_names(listing);
}

std::vector<std::string> compress_item_refs(std::string_view text) {
  std::vector<std::string> out;
  LineReader reader(text);
  // Nothing is filtered, so each line gives one item, blank lines included, and item i stands for
  // line i of the text.
  for (std::string_view line; reader.next(line);) out.emplace_back(strip_heading_marks(line));
  return out;
}

std::vector<std::string> ingest_bullets(std::string_view text) {
  std::vector<std::string> out;
  LineReader reader(text);
  // Keeps one item for each line, like compress_item_refs, where bullet_text would drop those that
  // end up empty.
  for (std::string_view line; reader.next(line);) out.emplace_back(strip_dash_marker(line));
  return out;
}

}  // namespace ulvane
