// Which of an Idrel's log lines and inbox notes are old enough to roll up, and their groups: one per
// source and month, with its id (log-2026-01), label (Log, Jan 2026) and trimmed-and-merged fallback
// summary; plan_id fingerprints a list of groups with their exact lines. Everything reads through a
// PendingWrites overlay, so a staged state can be measured; nothing here writes or fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/formats/compress_entry.hpp"

namespace ulvane {

struct Engine;
struct PendingWrites;

struct CompressGroup {
  std::string id;
  std::string label;
  std::vector<CompressEntry> entries;  // two or more, oldest first, ties by line
  EntrySource source = EntrySource::Log;
};

// "log" or "inbox".
std::string_view entry_source_word(EntrySource source);

// "%b %Y" of the month "YYYY-MM" with English month names ("Jan 2026"); the text itself when it is
// not a month.
std::string month_label(std::string_view month);

// "YYYY-MM-DD".
std::string day_text(std::chrono::year_month_day day);

// The log lines of the month files and the notes of inbox.md that a roll-up may replace (dates
// readable from the first 10 bytes; questions and proposed rules never).
std::vector<CompressEntry> older_candidates(const Engine& engine, const PendingWrites& pending, std::string_view id);

// The groups to roll up with the cutoff today - older_than_days and the token budget of the newest
// entries: all Log groups, then all Inbox groups, months ascending; empty when nothing qualifies.
std::vector<CompressGroup> group_entries(std::vector<CompressEntry> entries, std::chrono::year_month_day today,
                                         std::int64_t older_than_days, std::uint64_t budget_tokens);
std::vector<CompressGroup> group_older_entries(const Engine& engine, const PendingWrites& pending,
                                               std::string_view id, std::int64_t older_than_days,
                                               std::uint64_t budget_tokens);

// 12 lower-case hex digits of the SHA-256 of every group's id followed by "\n" and each line.
std::string groups_fingerprint(const std::vector<CompressGroup>& groups);

// "<n> entries by <bots>[ (<kind> <count>, ...)]." and up to six distinct items, then the count of
// the rest; lines joined by "\n".
std::string fallback_summary(const CompressGroup& group);

// The total number of entries of the groups.
std::uint64_t total_entries(const std::vector<CompressGroup>& groups);

// The ids of the groups joined by ", ".
std::string group_ids_text(const std::vector<CompressGroup>& groups);

}  // namespace ulvane
