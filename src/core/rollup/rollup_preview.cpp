/*
 * Works out what a roll-up would do and puts it into one JSON answer. compress_preview groups the
 * older entries, measures the Idrel as it stands, then stages the fallback roll-up into a local
 * overlay and measures again with the same function. The fingerprint of the groups serves as
 * plan_id, which ties a proposal to exactly the groups shown and decides whether a waiting one is
 * stale.
 */
#include "core/rollup/rollup_preview.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/shaping.hpp"
#include "core/library/engine.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/pending_writes.hpp"
#include "core/packs/brief_text.hpp"
#include "core/packs/idrel_model.hpp"
#include "core/rollup/compress_state.hpp"
#include "core/rollup/older_entries.hpp"
#include "core/rollup/stage_rollup.hpp"

namespace ulvane {

namespace {

// Handed to fit_brief, so the brief figures describe the brief after fitting, not all that was
// loaded for it.
constexpr std::size_t kFootprintBudget = 1200;
// Limits the lines listed per group, not the count: a group of 450 entries has count 450, 400
// lines and lines_left_out 50.
constexpr std::size_t kListedLines = 400;

// An estimate of four characters to a token, rounded up: 0 gives 0, 1 to 4 give 1, and 5 gives 2.
std::uint64_t tokens_of(std::uint64_t chars) { return (chars + 3) / 4; }

// The group must not be empty, since its first and last entries are read. `from` and `to` are the
// dates of those two, so they span the group when the entries are in date order.
Json group_json(const CompressGroup& g) {
  Json lines = Json::array();
  for (std::size_t i = 0; i < g.entries.size() && i < kListedLines; ++i) {
    lines.push_back(std::string(strip_dash_marker(g.entries[i].line)));
  }
  return Json{{"id", g.id},
              {"label", g.label},
              {"kind", std::string(entry_source_word(g.source))},
              {"from", day_text(g.entries.front().date)},
              {"to", day_text(g.entries.back().date)},
              {"count", g.entries.size()},
              {"lines", std::move(lines)},
              {"lines_left_out", g.entries.size() > kListedLines ? g.entries.size() - kListedLines : 0},
              {"fallback", fallback_summary(g)}};
}

Json pending_proposal_json(const std::optional<Json>& proposal, std::string_view plan_id) {
  if (!proposal) return nullptr;
  // A proposal that is not an object, or lacks the key, gives null for that member, so a malformed
  // one does not fail the whole preview.
  auto member = [&](const char* key) -> Json {
    if (!proposal->is_object()) return nullptr;
    auto it = proposal->find(key);
    return it == proposal->end() ? Json(nullptr) : *it;
  };
  return Json{{"bot", member("bot")}, {"at", member("at")}, {"stale", !proposal_fits(*proposal, plan_id)}};
}

// `nothing` is tested first and gives the same sentence to both audiences. Only the bot's text
// uses plan_id; its doubled braces are the format library's way to print single ones.
std::string how_text(bool nothing, PreviewWording wording, std::string_view plan_id) {
  if (nothing) return "Nothing to roll up: no group of 2 or more entries is older than the cutoff or past the budget.";
  if (wording == PreviewWording::app) {
    return "Approve a bot's summary, or compress now with Ulvane's trimmed-and-merged fallback. Either way every "
           "original line stays in history (Expand, Undo).";
  }
  return fmt::format(
      "Write one short summary per group (2-6 lines: what was done, what was found, decisions, names and numbers; "
      "no secrets). Then call idrel_compress with action \"propose\", plan_id \"{}\" and summaries {{group id: "
      "text}}. The user approves it in Ulvane; nothing changes until then. Groups you leave out get Ulvane's "
      "trimmed-and-merged fallback.",
      plan_id);
}

}  // namespace

Result<Json> idrel_footprint(const Engine& engine, const PendingWrites& pending, std::string_view id,
                             std::string_view title) {
  auto pack = load_idrel_md(engine, pending, id, title, 10, 5, 10);
  if (!pack) return fail(pack.error());
  // A constant session id, so that it cannot make the measurements before and after differ.
  pack->session_id = "S-00000000000000-0";
  const std::uint64_t brief_chars = char_count(fit_brief(std::move(*pack), kFootprintBudget).text);
  std::uint64_t history_chars = 0;
  // A file that gives no text adds nothing. Reading through `pending` is what lets this function
  // measure a state that exists only in an overlay.
  auto add = [&](const std::string& path) {
    if (auto text = read_pending(pending, engine, path)) history_chars += char_count(*text);
  };
  for (const std::string& name : list_log_files(engine, pending, id)) add(idrel_file_path(id, name));
  add(roll_summary_path(id));
  add(inbox_path(id));
  return Json{{"brief_chars", brief_chars},
              {"brief_tokens", tokens_of(brief_chars)},
              {"history_chars", history_chars},
              {"history_tokens", tokens_of(history_chars)}};
}

Result<Json> compress_preview(const Engine& engine, std::string_view idrel, PreviewWording wording) {
  auto found = resolve_idrel(engine, idrel);
  if (!found) return fail(found.error());
  const CompressSettings settings = read_compress_settings(engine.root());
  // The empty overlay makes the grouping and the first measurement start from the same state, with
  // nothing staged.
  const std::vector<CompressGroup> groups =
      group_older_entries(engine, PendingWrites{}, found->id, settings.older_than_days, settings.budget_tokens);
  auto before = idrel_footprint(engine, PendingWrites{}, found->id, found->title);
  if (!before) return fail(before.error());
  // Taken from the groups alone, so a change of settings that leaves the groups as they are also
  // leaves the id as it is.
  const std::string plan_id = groups_fingerprint(groups);
  // With no groups nothing is staged, and `after` stays equal to `before`.
  Json after = *before;
  if (!groups.empty()) {
    // The overlay ends with this block, so its footprint is measured inside it. The figures hold
    // for the fallback texts; a bot's summaries of another length would give others.
    PendingWrites staged;
    if (Status ok = stage_rollup(engine, staged, found->id, groups, fallback_group_texts(groups, RollSource{}),
                                 kPreviewRollId);
        !ok) {
      return fail(ok.error());
    }
    auto measured = idrel_footprint(engine, staged, found->id, found->title);
    if (!measured) return fail(measured.error());
    after = std::move(*measured);
  }
  Json group_list = Json::array();
  for (const CompressGroup& g : groups) group_list.push_back(group_json(g));
  return Json{{"ok", true},
              {"idrel", found->id},
              {"title", found->title},
              {"plan_id", plan_id},
              {"settings", compress_settings_json(settings)},
              {"nothing_to_do", groups.empty()},
              {"entries", total_entries(groups)},
              {"groups", std::move(group_list)},
              {"before", std::move(*before)},
              {"after", std::move(after)},
              {"pending_proposal", pending_proposal_json(read_proposal(engine.root(), found->id), plan_id)},
              {"how", how_text(groups.empty(), wording, plan_id)}};
}

}  // namespace ulvane
