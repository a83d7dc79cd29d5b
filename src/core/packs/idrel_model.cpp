/*
 * Turns the Markdown files of one idrel into a BriefPack, and ends with two small tools for titles
 * and focus blocks. load_idrel_md runs the load: it parses idrel.md first, then the task board,
 * and returns early when either fails; after that a missing side file just reads as empty text.
 * Month logs are found by list_log_files, whose ascending order lets recent_log_lines start from
 * the newest month, and recent_rollups fills in when those lines are too few. TitleLineCursor and
 * push_brief_label share no state with the load.
 */
#include "core/packs/idrel_model.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/decisions.hpp"
#include "core/formats/inbox.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/line_reader.hpp"
#include "core/formats/list_builders.hpp"
#include "core/formats/roll_summary.hpp"
#include "core/formats/shaping.hpp"
#include "core/formats/sort_orders.hpp"
#include "core/formats/task_board.hpp"
#include "core/library/engine.hpp"
#include "core/library/pending_writes.hpp"
#include "core/ops/dates.hpp"
#include "core/ops/workflow_files.hpp"

namespace ulvane {

namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

// The marker, then a blank: "> " for the one-liner, "# " for a title line.
bool opens_with(std::string_view line, char marker) {
  // A heading such as "## Goal" does not match the marker '#', because its second byte is another
  // '#' and not a blank. The size test comes first so that line[1] exists.
  return line.size() >= 2 && line[0] == marker && is_blank_char(line[1]);
}

std::string one_liner(std::string_view preamble) {
  LineReader reader(preamble);
  for (std::string_view line; reader.next(line);) {
    if (opens_with(line, '>')) return std::string(trim_white_space(line.substr(1)));
  }
  return {};
}

std::string section_or_empty(const SectionDoc& doc, std::string_view name) {
  return section_body(doc, name).value_or(std::string());
}

// The first body line that begins with `prefix`, without it.
std::optional<std::string_view> first_line_after(std::string_view body, std::string_view prefix) {
  // The result is a view into body, not a copy, so it may be used only while body lives;
  // decision_line copies it out at once.
  LineReader reader(body);
  for (std::string_view line; reader.next(line);) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return std::nullopt;
}

std::string decision_line(const DecisionEntry& e) {
  std::string_view heading = e.heading;
  while (heading.starts_with("### ")) heading.remove_prefix(4);
  // Heading, clipped decision and successor go on one line: "### Use X" with "Decision: keep it
  // small" becomes "Use X", a dash, "keep it small". Only the decision text is clipped; without
  // either body line the heading stands alone.
  std::string out(heading);
  if (auto decision = first_line_after(e.body, "Decision: ")) out += " \xE2\x80\x94 " + clip_chars(*decision, 140);
  if (auto successor = first_line_after(e.body, "Superseded by: ")) out += fmt::format(" (superseded by {})", *successor);
  return out;
}

std::vector<std::string> recent_decisions(const Engine& engine, const PendingWrites& pending, std::string_view id,
                                          std::size_t limit) {
  const std::vector<DecisionEntry> entries =
      parse_decisions(read_pending(pending, engine, decisions_path(id)).value_or(std::string()));
  std::vector<std::string> out;
  // Takes the last entries in file order. The min keeps the unsigned subtraction from wrapping: 12
  // entries with limit 5 start at index 7, while 3 entries with limit 5 start at 0. A limit of 0
  // starts at the end and yields nothing.
  for (std::size_t i = entries.size() - std::min(limit, entries.size()); i < entries.size(); ++i) {
    out.push_back(decision_line(entries[i]));
  }
  return out;
}

// The newest `limit` "- " lines across the month logs, oldest first; older months are read only
// while lines are still missing.
std::vector<std::string> recent_log_lines(const Engine& engine, const PendingWrites& pending, std::string_view id,
                                          std::size_t limit) {
  std::vector<std::string> out;
  const std::vector<std::string> months = list_log_files(engine, pending, id);
  for (auto month = months.rbegin(); month != months.rend() && out.size() < limit; ++month) {
    // The lines are copied into strings because text, which the reader walks, is gone at the end
    // of this round.
    std::vector<std::string> lines;
    const std::string text = read_pending(pending, engine, idrel_file_path(id, *month)).value_or(std::string());
    LineReader reader(text);
    for (std::string_view line; reader.next(line);) {
      if (line.starts_with("- ")) lines.emplace_back(line);
    }
    // Only the tail of an older month is taken, and it goes in front so the result stays oldest
    // first. With limit 5 and 3 lines from the newest month, a month of 10 lines gives its last 2.
    const std::size_t keep = std::min(lines.size(), limit - out.size());
    out.insert(out.begin(), std::make_move_iterator(lines.end() - static_cast<std::ptrdiff_t>(keep)),
               std::make_move_iterator(lines.end()));
  }
  return out;
}

std::vector<std::string> workflow_names(const Engine& engine, std::string_view id) {
  std::vector<std::string> names = workflow_file_names(engine.root(), id);
  for (std::string& n : names) n.resize(n.size() - 3);  // every name ends in ".md"
  return names;
}

}  // namespace

Result<BriefPack> load_idrel_md(const Engine& engine, const PendingWrites& pending, std::string_view id,
                                std::string_view title, std::size_t task_limit, std::size_t decision_limit,
                                std::size_t log_limit) {
  // A file that is there but cannot be read is that read error, never "no idrel.md".
  auto idrel_md = read_pending_for_reading(pending, engine, idrel_md_path(id));
  if (!idrel_md) return fail(idrel_md.error());
  // The outer result holds a read error and the inner optional a missing file, so the two must be
  // tested in this order before the text is used.
  if (!*idrel_md) return fail(CoreError::not_found(fmt::format("Idrel '{}' has no idrel.md.", id)));
  const SectionDoc doc = parse_sections(**idrel_md);

  BriefPack pack;
  pack.id = std::string(id);
  pack.title = std::string(title);
  pack.what = one_liner(doc.preamble);

  const LocalTime now = engine.local_now();
  // A tasks.md that cannot be read shows as no tasks, like every side file of the pack; only a board
  // that reads but does not parse stops the brief. The pack writes nothing, so nothing is lost by it.
  auto board = parse_tasks(read_pending(pending, engine, tasks_ref(id)).value_or(std::string(kEmptyTasksText)));
  if (!board) return fail(board.error());
  // The vector holds pointers, so sorting it leaves the board's own order alone; board must stay
  // alive and unchanged while open is in use.
  std::vector<const Task*> open = collect_refs(board->open);
  // Counted before task_limit comes into play, so the total still covers the tasks that the limit
  // leaves out of pack.tasks.
  pack.open_total = open.size();
  sort_tasks_by_priority(open);
  pack.tasks = brief_task_entries(open, task_limit, now);

  pack.decisions = recent_decisions(engine, pending, id, decision_limit);
  if (log_limit > 0) {
    pack.log = recent_log_lines(engine, pending, id, log_limit);
    // Roll-ups fill only the gap, two at most, and stand before the log lines because they cover
    // older ground. With log_limit 10 and 7 lines found, min(3, 2) asks for 2; with 9 lines it
    // asks for 1.
    if (pack.log.size() < log_limit) {
      std::vector<std::string> rolls =
          recent_rollups(engine, pending, id, std::min<std::size_t>(log_limit - pack.log.size(), 2));
      pack.log.insert(pack.log.begin(), std::make_move_iterator(rolls.begin()), std::make_move_iterator(rolls.end()));
    }
  }
  pack.inbox = inbox_count(read_pending(pending, engine, inbox_path(id)).value_or(std::string()));
  pack.goal = section_or_empty(doc, "Goal");
  pack.rules = section_or_empty(doc, "Rules");
  pack.current_state = section_or_empty(doc, "Current state");
  pack.next_up = section_or_empty(doc, "Next up");
  pack.key_places = section_or_empty(doc, "Key places");
  pack.workflows = workflow_names(engine, id);
  pack.date = today(engine);
  return pack;
}

std::vector<std::string> list_log_files(const Engine& engine, const PendingWrites& pending, std::string_view id) {
  namespace fs = std::filesystem;
  std::vector<std::string> folder_names;
  std::error_code ec;
  // The error_code form keeps a missing log folder from throwing: no folder names are collected,
  // and months staged in the overlay can still be listed.
  fs::directory_iterator it(idrel_log_dir(engine.root(), id), ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      folder_names.push_back(entry_name(*it));
    }
  }
  const std::string prefix = idrel_file_path(id, log_folder_rel(""));
  std::vector<std::string> staged_names;
  for (const auto& [path, text] : pending.entries) {
    std::string_view rest = path;
    // An entry without text is a staged deletion and adds no name. A further '/' after the prefix
    // means a deeper path, which is no month log.
    if (!text || !rest.starts_with(prefix)) continue;
    rest.remove_prefix(prefix.size());
    if (rest.find('/') == std::string_view::npos) staged_names.emplace_back(rest);
  }
  std::vector<std::string> out = existing_log_months(
      folder_names, staged_names, id, [&](std::string_view path) { return pending_exists(pending, engine, path); });
  // A month can be both on disk and staged, and std::unique removes only neighbours that are
  // equal, so the sort must come first. recent_log_lines also relies on this order when it walks
  // backwards.
  sort_strings(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> recent_rollups(const Engine& engine, const PendingWrites& pending, std::string_view id,
                                        std::size_t n) {
  return rollup_lines(read_pending(pending, engine, roll_summary_path(id)).value_or(std::string()), n);
}

// Only views are stored, so the caller's texts must outlive the cursor.
TitleLineCursor::TitleLineCursor(std::string_view first, std::string_view second) : texts_{first, second} {}

bool TitleLineCursor::next_line(std::string_view& line) {
  while (at_ < 2) {
    const std::string_view text = texts_[at_];
    // Moves on to the second text once the first is used up. An empty text gives no line, and a
    // final newline gives no extra empty one. The texts are never joined, so a last line without a
    // newline still ends with its text.
    if (pos_ >= text.size()) {
      ++at_;
      pos_ = 0;
      continue;
    }
    const std::size_t nl = text.find('\n', pos_);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    line = text.substr(pos_, end - pos_);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Steps past the newline so that the next call starts on a new line; without one, pos_ lands
    // on the text's end and the check above moves on.
    pos_ = nl == std::string_view::npos ? text.size() : nl + 1;
    return true;
  }
  return false;
}

std::optional<std::string> next_h1_title(TitleLineCursor& cursor) {
  for (std::string_view line; cursor.next_line(line);) {
    // A line of "# " alone gives an empty title, which is still a value and differs from the
    // nullopt for no more title lines.
    if (opens_with(line, '#')) return std::string(trim_white_space(line.substr(1)));
  }
  return std::nullopt;
}

// The label is written at the first match only, so items of one kind need not be neighbours and
// keep their given order. kLabels is indexed by the value of kind, so its order must follow the
// FocusSection enumerators; a new kind needs its label here.
void push_brief_label(const std::vector<FocusItem>& items, FocusSection kind, std::string& out) {
  static constexpr std::string_view kLabels[] = {"## Goal",     "## Suggested task", "## Decisions that apply",
                                                 "## Workflow", "## Gotchas",        "## Open conflicts and blockers"};
  bool first = true;
  for (const FocusItem& item : items) {
    if (item.section != kind) continue;
    if (first) {
      out += kLabels[static_cast<std::size_t>(kind)];
      out += kind == FocusSection::Workflow ? ": " : "\n";
      first = false;
    }
    out += item.text;
    out += '\n';
  }
}

}  // namespace ulvane
