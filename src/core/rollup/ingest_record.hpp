// What chat ingest remembers from one call to the next: the fingerprint of a whole cleaned chat
// (chat_hash), the fingerprint of one filed item, and an Idrel's ingest record
// (.ulvane/ingests/<idrel id>.json: the chats filed, oldest first, and the fingerprints of the items
// filed). The record is read through a call's overlay and staged back into it, so it is written,
// journaled, committed and undone together with the rest of the ingest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/tools/serializers.hpp"

namespace ulvane {

struct Engine;
struct PendingWrites;

// A chat summary after cleaning: every text scrubbed, blank items dropped.
struct CleanSummary {
  std::optional<std::string> state;
  std::vector<IngestDecision> decisions;
  std::vector<IngestTask> tasks;
  std::vector<IngestWorkflow> workflows;
  std::vector<std::string> log;
  std::vector<std::string> questions;
  std::optional<std::string> transcript;
  std::string title;
  std::string source;
};

// The first 24 hex digits of the SHA-256 of the compact JSON object {decisions, log, questions, state,
// tasks, transcript (the SHA-256 of its text, or null), workflows}: title and source do not count.
std::string chat_hash(const CleanSummary& summary);

// The first 16 hex digits of the SHA-256 of "<kind>:<normalize_words(text)>"; kind is "d", "t", "l"
// or "q". Texts that differ only in case, punctuation or spacing share it.
std::string item_fingerprint(std::string_view kind, std::string_view text);

// The record a text holds: an object with "chats" and "items" (other members skipped, a member given
// twice refused) or an array [chats, items] of at most two; each chat an object with hash, at,
// title and bot (other members skipped) or an array of those four texts; each item a text. Only
// white space may stand around the value. None when the text is anything else.
std::optional<Fingerprints> parse_record(std::string_view text);

// The Idrel's record through the overlay: empty when the file is missing or does not parse; a file
// that is there but cannot be read, or is not UTF-8 text, is that error (so it is never overwritten
// on the strength of a failed read).
Result<Fingerprints> read_record(Engine& engine, const PendingWrites& pending, std::string_view idrel_id);

// Stages the record's written form (ingest_record_json) at its path.
void stage_record(PendingWrites& pending, std::string_view idrel_id, const Fingerprints& record);

}  // namespace ulvane
