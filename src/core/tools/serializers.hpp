// The JSON forms of the few core records that leave the process: search hits, the ingest record
// file, the ingest item arrays a chat's fingerprint is computed from, the ingest receipt counts and
// the roll-up settings. Values (Json) list their keys in byte order when written; the ingest record
// is written straight to text in its declared member order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/json_text.hpp"

namespace ulvane {

// One hit of the full-text search.
struct SearchHit {
  std::string idrel;
  std::string path;
  std::string section;   // empty when the indexed piece has no section title
  std::string location;  // "<idrel>/<path>#<section>", or "<idrel>/<path>" without a section
  std::string kind;      // idrel, task, inbox, decision, log, workflow, other
  std::string snippet;
  double score = 0.0;
  bool operator==(const SearchHit&) const = default;
};

// One chat filed into an Idrel.
struct ChatRecord {
  std::string hash;  // 24 lower-case hex digits
  std::string at;
  std::string title;
  std::string bot;
  bool operator==(const ChatRecord&) const = default;
};

// The ingest record of one Idrel (ingests/<idrel id>.json in the state folder).
struct Fingerprints {
  std::vector<ChatRecord> chats;
  std::vector<std::string> items;  // fingerprints of single filed items, 16 hex digits each
  bool operator==(const Fingerprints&) const = default;
};

// The cleaned items of one ingest, as the chat's fingerprint sees them.
struct IngestDecision {
  std::string title;
  std::string decision;
  std::string why;
};
struct IngestTask {
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> priority;
};
struct IngestWorkflow {
  std::string name;
  std::vector<std::string> steps;
};

// Receipt counts of one list of an ingest.
struct ReceiptCounts {
  std::uint64_t added = 0;
  std::uint64_t already_there = 0;
};

// A Library's roll-up settings (compress.json); the defaults are those of a missing file.
struct CompressSettings {
  std::int64_t older_than_days = 30;
  std::uint64_t budget_tokens = 4000;
  bool auto_ = false;  // JSON "auto"
  bool operator==(const CompressSettings&) const = default;
};

// An array of hit objects in list order; a score that is not finite is null.
Json search_hits_json(std::span<const SearchHit> hits);

// The whole text of the ingest record file: indented by two spaces, "chats" then "items", each chat
// as hash, at, title, bot; no line break after the closing brace.
std::string ingest_record_json(const Fingerprints& record);

// [[title, decision, why], ...]
Json ingest_decisions_json(std::span<const IngestDecision> decisions);
// [[title, detail or null, priority or null], ...]
Json ingest_tasks_json(std::span<const IngestTask> tasks);
// [[name, [step, ...]], ...]
Json ingest_workflows_json(std::span<const IngestWorkflow> workflows);

// {"added": n, "already_there": n}
Json ingest_receipt_json(const ReceiptCounts& counts);

// {"auto": b, "budget_tokens": n, "older_than_days": n}: the form in replies, not the file's.
Json compress_settings_json(const CompressSettings& settings);

// Total of the non-negative integer "count" members of the object values; anything else adds 0.
std::uint64_t sum_counts(std::span<const Json> values);

}  // namespace ulvane
