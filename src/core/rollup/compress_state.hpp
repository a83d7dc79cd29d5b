// The two state files that steer roll-ups, both in the Library's state folder and both written
// whole with the atomic file write (never the guarded write: no undo, index, history or event):
//   .ulvane/compress.json         the Library's CompressSettings, three members in declared order;
//   .ulvane/compress/<id>.json    one Idrel's pending proposal, members in byte order.
// Readers are lenient and never fail: what cannot be read or used becomes the default (settings) or
// no proposal. The settings command validates strictly and writes nothing on any failure.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/formats/roll_summary.hpp"
#include "core/rollup/older_entries.hpp"
#include "core/tools/serializers.hpp"

namespace ulvane {

struct Engine;

// Member by member: a missing or unreadable file, text that is not JSON or a value that is not an
// object give the defaults; numbers are clamped into their ranges.
CompressSettings read_compress_settings(const std::filesystem::path& library);
// The file's text: pretty JSON, older_than_days, budget_tokens, auto; no final newline.
std::string compress_settings_file_text(const CompressSettings& settings);

// compress_settings: {"ok": true, "settings": ...}.
Json compress_settings_reply(const std::filesystem::path& library);
// set_compress_settings: locked in a read-only process (before the arguments are looked at); the
// disk error for a compress.json that exists but cannot be read; invalid with the first bad member;
// else the file is rewritten and the reply is {"ok": true, "settings": ...}.
Result<Json> set_compress_settings(Engine& engine, const Json& args);

struct CompressProposal {
  std::string at;       // "%Y-%m-%d %H:%M"
  std::string bot;
  std::string plan_id;  // trimmed
  std::map<std::string, std::string> summaries;  // group id -> cleaned summary
};

// The proposal file's text: pretty JSON, members in byte order, no final newline.
std::string proposal_file_text(const CompressProposal& proposal);
// Creates .ulvane/compress when missing (disk error) and replaces the Idrel's proposal atomically.
Status write_proposal(const std::filesystem::path& library, std::string_view id, const CompressProposal& proposal);
// The stored proposal as any JSON value; none when missing, unreadable, not UTF-8 or not JSON.
std::optional<Json> read_proposal(const std::filesystem::path& library, std::string_view id);
// Deletes the Idrel's proposal, ignoring errors; whether a file was there before.
bool delete_proposal(const std::filesystem::path& library, std::string_view id);

// The stale rule: a proposal fits only when its "plan_id" is a string equal to `plan_id`.
bool proposal_fits(const Json& proposal, std::string_view plan_id);

using GroupTexts = std::vector<std::pair<std::string, RollSource>>;
// One (text, source) per group, in order: the proposal's string summary for the group's id with
// Bot{bot}, else the group's fallback summary with Fallback.
GroupTexts proposal_group_texts(const std::vector<CompressGroup>& groups, const Json& proposal,
                                std::string_view bot);
// Every group with its fallback summary and the given source (Fallback or Auto).
GroupTexts fallback_group_texts(const std::vector<CompressGroup>& groups, RollSource source);

}  // namespace ulvane
