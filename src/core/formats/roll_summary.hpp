// Reading and writing an Idrel's log/summary.md, the file of dated roll-up summaries: one "## " section per
// rolled-up group, headed "<label> · <count> entr(y|ies) · <roll id>", then a line "From <from> to
// <to>. <source>." and the summary. Sections that do not read as roll-ups are skipped, so hand-made
// sections do no harm. The writer appends sections after the header (written once) and never rewrites
// earlier ones. Pure text functions; nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/markdown.hpp"

namespace ulvane {

struct RollEntry {
  std::string roll_id;
  std::string label;
  std::string from;
  std::string to;
  std::string source;
  std::string summary;
  std::uint64_t count = 0;
  bool operator==(const RollEntry&) const = default;
};

// Who wrote a group's summary: a bot whose proposal the user approved, the fallback of the
// roll-up-now operation, or the automatic roll-up.
struct RollSource {
  enum class Kind { bot, fallback, automatic };
  Kind kind = Kind::fallback;
  std::string bot;  // for Kind::bot
  static RollSource by_bot(std::string name) { return {Kind::bot, std::move(name)}; }
  bool operator==(const RollSource&) const = default;
};

// "Summary by <bot on one line>, approved in Ulvane", "Trimmed and merged by Ulvane (no AI)" or
// "Auto-compressed by Ulvane (trimmed and merged, no AI)". The bot name comes from outside: folded
// to one line it cannot start a section of its own.
std::string source_label(const RollSource& source);

inline constexpr std::string_view kSummaryHeader =
    "# Earlier, in short\n"
    "Older log lines and inbox notes, rolled up by Ulvane. Every original line stays in the library's history: "
    "open the Idrel's Compress tab and press Expand, or call idrel_compress with action \"expand\" and the roll "
    "id.\n";

// What one section of a roll-up says.
struct RollSection {
  std::string label;
  std::uint64_t count = 0;
  std::string from;  // YYYY-MM-DD
  std::string to;
  RollSource source;
  std::string summary;  // written trimmed and cleaned (clean_summary_text)
};

// The summary file after one roll-up: `existing` (none when there is no file: the header first; a
// text not ending in "\n" gains one) and then each section: a blank line,
// "## <label> · <count> entry|entries · <roll id>", "From <from> to <to>. <source>." and the summary.
std::string append_roll_sections(std::optional<std::string_view> existing, const std::vector<RollSection>& sections,
                                 std::string_view roll_id);

// The one cleaner of summary texts, run when a bot proposes and again when a roll-up is staged (a
// proposal file can be edited by hand): each line ("\n"-separated, a "\r" before it dropped) loses its
// leading "#" characters, and a line whose first non-blank characters open a code fence (``` or ~~~)
// gets a "\" before them, since an open fence would hide every later heading of the file.
std::string clean_summary_text(std::string_view text);

std::optional<RollEntry> parse_roll_entry(const Section& section);
std::vector<RollEntry> parse_summary_file(std::string_view text);

// The last `n` roll-ups of a summary file as one line each, oldest of them first:
// "- <from> to <to> · rolled up · <count> entries · <summary on one line, at most 160 characters>".
std::vector<std::string> rollup_lines(std::string_view summary_text, std::size_t n);

}  // namespace ulvane
