// decisions.md, the append-only decision log of an Idrel, as pure text functions: the text of a new
// file, one entry's lines, the parser, decision ids, and the rewrite that links a superseded entry to
// its successor. An entry is written as
//
//   (blank line)
//   ### D-007 · 2026-12-14 · <title>
//   Decision: <text>
//   Why: <reason>            (only when the reason is not blank)
//   By: <bot name>
//   Supersedes: D-003        (only when one was named)
//
// and an entry that was replaced later gets one line "Superseded by: D-<n>" after its last line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace ulvane {

struct DecisionEntry {
  std::string heading;       // the whole "### D-..." line, without its line end
  std::uint32_t number = 0;  // the digits right after "### D-"; 0 when there are none or they overflow
  std::string body;          // the lines up to the next entry, each with "\n"
  bool operator==(const DecisionEntry&) const = default;
};

// "# Decisions: <title>\nAppend-only. Superseded entries get a link, never a rewrite.\n"
std::string new_decisions_text(std::string_view idrel_title);

// The entries in file order. A line starting "### D-" (exact case) opens an entry; lines before the
// first entry belong to none. CR LF and LF read alike. Never fails.
std::vector<DecisionEntry> parse_decisions(std::string_view text);

// "D-" and at least three digits: D-005, D-042, D-1234.
std::string decision_id_text(std::uint32_t number);

// "D-005", "d-5", " 5 " and "+5" give 5; anything else is invalid
// "'<text>' is not a decision id like D-005." quoting the text as sent.
Result<std::uint32_t> parse_decision_id(std::string_view text);

// The title as a heading shows it: on one line, every middle dot made "-", so the heading always
// splits into exactly three parts.
std::string decision_heading_title(std::string_view title);

// The lines of one new entry, starting with its blank line. The texts go in as given: callers clean
// the title with decision_heading_title and squeeze decision and reason to one line first.
std::string decision_entry_text(std::string_view id, std::string_view date, std::string_view title,
                                std::string_view decision, std::string_view why, std::string_view by,
                                std::optional<std::uint32_t> supersedes);

// The whole text rewritten with LF line ends, with "Superseded by: <new_id>" added once after the
// last line of the first entry whose heading names `replaced` in its three-digit form ("### D-005 "
// or exactly "### D-005"). An entry headed in another form (D-5) gets no link.
std::string with_supersede_link(std::string_view text, std::uint32_t replaced, std::string_view new_id);

}  // namespace ulvane
