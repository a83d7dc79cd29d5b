/*
 * Appends a line to a Markdown file only when no existing line already says the same. The section
 * and workflow routes share add_line_to, while the inbox compares against its item lines. Changes
 * are only staged, so the caller must still write them; a false result means a repeat was found
 * and nothing was staged.
 */
#include "core/ops/line_filing.hpp"

#include <fmt/format.h>

#include "core/base/caller.hpp"
#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/inbox.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/line_reader.hpp"
#include "core/library/engine.hpp"
#include "core/library/pending_writes.hpp"
#include "core/ops/dates.hpp"

namespace ulvane {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A line without the stamp a filed note may end in, " (2026-12-14 claude-code)" or " (from chat
// 2026-12-14)": the day it was filed is no number of the note, so the same note filed on another day
// is still compared by its words.
std::string_view without_filing_stamp(std::string_view line) {
  const std::string_view trimmed = trim_white_space(line);
  if (!trimmed.ends_with(')')) return line;
  const std::size_t open = trimmed.rfind(" (");
  if (open == std::string_view::npos) return line;
  // Leaves out " (" in front and ")" behind, three characters in all.
  const std::string_view inside = trimmed.substr(open + 2, trimmed.size() - open - 3);
  // The date may stand anywhere inside the brackets: at 0 in "2026-12-14 claude-code", at 10 in
  // "from chat 2026-12-14". Brackets without a date, as in "Ship it (v2)", stay part of the note.
  // Adding 10 to `i` rather than subtracting it from the size keeps short texts from wrapping
  // round.
  for (std::size_t i = 0; i + 10 <= inside.size(); ++i) {
    const std::string_view d = inside.substr(i, 10);
    if (is_digit(d[0]) && is_digit(d[1]) && is_digit(d[2]) && is_digit(d[3]) && d[4] == '-' && is_digit(d[5]) &&
        is_digit(d[6]) && d[7] == '-' && is_digit(d[8]) && is_digit(d[9])) {
      return trimmed.substr(0, open);
    }
  }
  return line;
}

// Whether a line of `section_text` says the same as `line`, leading "- " marks cut on both sides.
bool holds_line(std::string_view section_text, std::string_view line) {
  // A repeat must pass both tests, so two lines that differ only in a number are kept as two
  // notes. The filing stamp is cut for the number test alone; the similarity test sees the whole
  // line.
  const std::string_view bare = strip_list_marks(line);
  const SimilarityText wanted = similarity_text(bare);
  LineReader lines(section_text);
  for (std::string_view have; lines.next(have);) {
    const std::string_view have_bare = strip_list_marks(have);
    if (same_numbers(without_filing_stamp(bare), without_filing_stamp(have_bare)) &&
        texts_similar(wanted, similarity_text(have_bare), kRepeatSimilarity)) {
      return true;
    }
  }
  return false;
}

// `missing_text` stands in only when the file does not exist. A missing section reads as empty and
// so holds no repeat. The test comes before set_section, so a repeat leaves `pending` untouched.
Result<bool> add_line_to(Engine& engine, PendingWrites& pending, std::string_view lib_path,
                         std::string_view section, std::string_view line, std::string_view missing_text) {
  auto current = read_pending_checked(pending, engine, lib_path);
  if (!current) return fail(current.error());
  SectionDoc doc = parse_sections(current->value_or(std::string(missing_text)));
  if (holds_line(section_body(doc, section).value_or(""), line)) return false;
  set_section(doc, section, line, UpdateMode::Append);
  stage_text(pending, lib_path, render_sections(doc));
  return true;
}

}  // namespace

// True means the line was new and is now staged, false that it was there before. A missing file
// starts from empty text.
Result<bool> section_has_line(Engine& engine, PendingWrites& pending, std::string_view lib_path,
                              std::string_view section, std::string_view line) {
  return add_line_to(engine, pending, lib_path, section, line, "");
}

// one_line keeps a name with line breaks from spilling out of the "# " heading of a new file.
Result<bool> add_workflow_note(Engine& engine, PendingWrites& pending, std::string_view lib_path,
                               std::string_view line, std::string_view workflow_name) {
  return add_line_to(engine, pending, lib_path, "Notes", line,
                     fmt::format("# {}\n## Steps\n## Notes\n", one_line(workflow_name)));
}

Result<bool> append_inbox_item(Engine& engine, PendingWrites& pending, const std::string& idrel_id,
                               const Caller& caller, std::string_view label, std::string_view text) {
  const std::string path = inbox_path(idrel_id);
  auto current = read_pending_checked(pending, engine, path);
  if (!current) return fail(current.error());
  const std::string inbox = current->value_or(std::string(kInboxTemplate));
  const std::string t = one_line(text);
  // Compared as the item would file it, label included: a repeated rule proposal is a repeat too.
  const std::string filed = label.empty() ? t : fmt::format("{}: {}", label, t);
  const SimilarityText same = similarity_text(filed);
  LineReader lines(inbox);
  for (std::string_view line; lines.next(line);) {
    // Headings and other text in the file are passed over. Item lines are compared wherever they
    // stand, not just under the items section.
    if (!is_inbox_item_line(line)) continue;
    if (repeats(same, inbox_item_text(line))) return false;
  }
  SectionDoc doc = parse_sections(inbox);
  // The label and the bare text go in separately; passing `filed` would put the label in twice.
  set_section(doc, kInboxItemsSection, inbox_item_line(now_minutes(engine), slugify(caller.bot), label, t),
              UpdateMode::Append);
  stage_text(pending, path, render_sections(doc));
  return true;
}

}  // namespace ulvane
