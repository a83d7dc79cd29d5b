// Reading an Idrel's log/summary.md, the file of dated roll-up summaries: one "## " section per
// rolled-up group, headed "<label> · <count> entr(y|ies) · <roll id>", then a line "From <from> to
// <to>. <source>." and the summary. Sections that do not read as roll-ups are skipped, so hand-made
// sections do no harm. Pure text functions; nothing here fails.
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

std::optional<RollEntry> parse_roll_entry(const Section& section);
std::vector<RollEntry> parse_summary_file(std::string_view text);

// The last `n` roll-ups of a summary file as one line each, oldest of them first:
// "- <from> to <to> · rolled up · <count> entries · <summary on one line, at most 160 characters>".
std::vector<std::string> rollup_lines(std::string_view summary_text, std::size_t n);

}  // namespace ulvane
