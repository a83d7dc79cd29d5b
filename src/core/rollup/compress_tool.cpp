/*
 * Turns the older entries of an Idrel's history into groups and lets a bot's summaries, or
 * fallback ones, stand for them. The groups are worked out afresh from settings and history in
 * each operation that needs them, and their fingerprint is the plan_id that ties a stored proposal
 * to one exact grouping. A bot's propose stores texts under that plan_id; compress_accept compares
 * it with the current fingerprint before apply_rollup runs, and removes the proposal afterwards.
 * The automatic pass takes the same groups straight to apply_rollup and leaves Idrels with a
 * waiting proposal alone.
 */
#include "core/rollup/compress_tool.hpp"

#include <fmt/format.h>

#include "core/base/ascii_case.hpp"
#include "core/base/secrets.hpp"
#include "core/base/text.hpp"
#include "core/library/engine.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/pending_writes.hpp"
#include "core/ops/dates.hpp"
#include "core/rollup/apply_rollup.hpp"
#include "core/rollup/compress_state.hpp"
#include "core/rollup/rollup_history.hpp"
#include "core/rollup/rollup_preview.hpp"
#include "core/store/library_files.hpp"

namespace ulvane {

namespace {

// Counted in characters by char_count, not bytes: 1500 pass, 1501 are refused.
constexpr std::size_t kMaxSummaryChars = 1500;

// Propose, show and accept must group in the same way, or the fingerprints they compare would
// differ for an unchanged history. The settings are read from disk on each call, so an edit to
// older_than_days or budget_tokens can change the groups too.
std::vector<CompressGroup> current_groups(const Engine& engine, std::string_view id) {
  const CompressSettings s = read_compress_settings(engine.root());
  return group_older_entries(engine, PendingWrites{}, id, s.older_than_days, s.budget_tokens);
}

// Drops a carriage return only when a newline follows, so "a\r\nb" becomes "a\nb" while a lone
// "\r" stays.
std::string replace_crlf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

// Builds the proposal in memory and writes it once at the end, so one bad summary refuses the
// whole call and an earlier proposal stays as it was.
Result<Json> propose(Engine& engine, const Caller& caller, const CompressIn& in) {
  if (!in.plan_id) return fail(CoreError::invalid("propose needs plan_id (from the preview)."));
  if (engine.library->read_only) return fail(CoreError::locked(*engine.library->read_only));
  auto found = resolve_idrel(engine, in.idrel);
  if (!found) return fail(found.error());
  const std::vector<CompressGroup> groups = current_groups(engine, found->id);
  if (groups.empty()) {
    return fail(CoreError::invalid(
        "There is nothing to roll up in this Idrel right now, so there is nothing to propose."));
  }
  // Trimmed before the comparison and stored in this form, because proposal_fits later asks for
  // exact equality.
  const std::string plan_id(trim_white_space(*in.plan_id));
  if (plan_id != groups_fingerprint(groups)) {
    return fail(CoreError::invalid(
        "The history changed since that preview. Nothing was stored. Call idrel_compress with action \"preview\" "
        "again and summarize the new groups."));
  }
  if (!in.summaries || in.summaries->empty()) {
    return fail(CoreError::invalid("Send at least one summary: summaries {group id: text}."));
  }
  CompressProposal proposal;
  // Not each group needs a text. With three groups and one summary the reply says "groups": 3 and
  // "proposed": 1, and on accept the other two take their fallback summaries.
  for (const auto& [group_id, given] : *in.summaries) {
    if (std::none_of(groups.begin(), groups.end(), [&](const CompressGroup& g) { return g.id == group_id; })) {
      return fail(CoreError::invalid(
          fmt::format("'{}' isn't one of this preview's groups ({}).", group_id, group_ids_text(groups))));
    }
    const std::string text = replace_crlf(trim_white_space(given));
    if (text.empty()) return fail(CoreError::invalid(fmt::format("The summary for {} is empty.", group_id)));
    if (char_count(text) > kMaxSummaryChars) {
      return fail(CoreError::refused(fmt::format(
          "The summary for {} is over {} characters. Keep each one short: a few lines.", group_id, kMaxSummaryChars)));
    }
    // A secret refuses the proposal instead of being cut out, so the bot has to send a corrected
    // text.
    if (auto secret = find_secret(text)) return fail(CoreError::refused(secret_refusal(*secret)));
    proposal.summaries[group_id] = clean_summary_text(text);
  }
  proposal.at = now_minutes(engine);
  proposal.bot = caller.bot;
  proposal.plan_id = plan_id;
  // Replaces any proposal already waiting for this Idrel; summaries from an earlier call are not
  // merged in.
  if (Status ok = write_proposal(engine.root(), found->id, proposal); !ok) return fail(ok.error());
  return Json{{"action", "propose"},
              {"groups", groups.size()},
              {"idrel", found->id},
              {"message",
               "Proposal saved. Nothing changed yet: the user approves it in Ulvane (the Idrel's Compress tab). Every "
               "original line stays in history."},
              {"ok", true},
              {"proposed", proposal.summaries.size()}};
}

}  // namespace

Result<Json> handle_idrel_compress(Engine& engine, const Caller& caller, const CompressIn& in) {
  // A missing or blank action means preview, and case and outer spaces don't matter: " Propose "
  // is read as "propose".
  const std::string action = ascii_lower(trim_white_space(in.action.value_or("preview")));
  if (action.empty() || action == "preview") return compress_preview(engine, in.idrel, PreviewWording::bot);
  if (action == "expand") {
    if (!in.roll_id) return fail(CoreError::invalid("expand needs roll_id (from log/summary.md)."));
    return compress_expand(engine, in.idrel, *in.roll_id);
  }
  if (action == "accept") {
    return fail(CoreError::refused(
        "Only the user can approve a roll-up, in Ulvane (the Idrel's Compress tab). Your proposal is saved and waits "
        "there."));
  }
  if (action == "propose") return propose(engine, caller, in);
  return fail(CoreError::invalid(fmt::format("action must be preview, propose or expand, not '{}'.", action)));
}

// Shows a stale proposal too, with "stale": true, so the app can still display it. With no
// readable proposal the value is null and "stale" is left out.
Result<Json> compress_proposal(Engine& engine, const Json& args) {
  auto name = required_text(args, "idrel");
  if (!name) return fail(name.error());
  auto found = resolve_idrel(engine, *name);
  if (!found) return fail(found.error());
  const std::vector<CompressGroup> groups = current_groups(engine, found->id);
  std::optional<Json> proposal = read_proposal(engine.root(), found->id);
  if (!proposal) return Json{{"ok", true}, {"idrel", found->id}, {"proposal", nullptr}};
  // Without groups there is nothing the proposal could apply to, so it counts as stale before the
  // fingerprints are compared.
  const bool stale = groups.empty() || !proposal_fits(*proposal, groups_fingerprint(groups));
  return Json{{"ok", true}, {"idrel", found->id}, {"proposal", std::move(*proposal)}, {"stale", stale}};
}

// `bot` is the name the roll-up is applied under; the proposal's own author is read from the file
// and credited as the source of the summaries.
Result<Json> compress_accept(Engine& engine, std::string_view bot, const Json& args) {
  auto name = required_text(args, "idrel");
  if (!name) return fail(name.error());
  auto found = resolve_idrel(engine, *name);
  if (!found) return fail(found.error());
  std::optional<Json> proposal = read_proposal(engine.root(), found->id);
  if (!proposal) return fail(CoreError::not_found("No proposal waits for this Idrel."));
  const std::vector<CompressGroup> groups = current_groups(engine, found->id);
  // Checked again here because entries or settings may have changed since the proposal was stored.
  // The groups tested are the same ones handed to apply_rollup below.
  if (groups.empty() || !proposal_fits(*proposal, groups_fingerprint(groups))) {
    return fail(CoreError::invalid(
        "The history changed since the bot wrote this proposal, so it no longer fits. Nothing changed. Discard it "
        "and ask the bot to preview again, or compress now with the fallback."));
  }
  // The file may hold any JSON, so a missing or non-string "bot" gives this wording instead of an
  // exception.
  std::string proposer = "a bot";
  if (auto it = proposal->find("bot"); it != proposal->end() && it->is_string()) proposer = it->get<std::string>();
  auto reply = apply_rollup(engine, bot, found->id, found->title, groups,
                            proposal_group_texts(groups, *proposal, proposer));
  // Returning here keeps the proposal, so the user can try again. It is deleted only after the
  // roll-up has succeeded.
  if (!reply) return fail(reply.error());
  (void)delete_proposal(engine.root(), found->id);
  return reply;
}

Result<Json> compress_discard(Engine& engine, const Json& args) {
  auto name = required_text(args, "idrel");
  if (!name) return fail(name.error());
  auto found = resolve_idrel(engine, *name);
  if (!found) return fail(found.error());
  // Deleting the proposal is a write like any other: a read-only process leaves it to the writer.
  if (engine.library->read_only) return fail(CoreError::locked(*engine.library->read_only));
  // Discarding when nothing waits is no error; the reply then has "discarded": false.
  const bool existed = delete_proposal(engine.root(), found->id);
  return Json{{"ok", true}, {"idrel", found->id}, {"discarded", existed}};
}

// The settings are read once, so the whole pass uses the same age limit and budget.
Result<Json> compress_auto_tick(Engine& engine, std::string_view bot) {
  const CompressSettings settings = read_compress_settings(engine.root());
  if (!settings.auto_) return Json{{"ok", true}, {"ran", false}, {"reason", "off"}};
  Json rolled = Json::array();
  Json failed = Json::array();
  // A key absent from apply_rollup's reply is listed as null.
  auto member = [](const Json& reply, const char* key) -> Json {
    auto it = reply.find(key);
    return it == reply.end() ? Json(nullptr) : *it;
  };
  for (const std::string& id : idrel_ids(engine)) {
    // A waiting proposal is left for the user to decide, even when it is stale; until it is
    // accepted or discarded this pass skips the Idrel.
    if (read_proposal(engine.root(), id)) continue;
    const std::vector<CompressGroup> groups =
        group_older_entries(engine, PendingWrites{}, id, settings.older_than_days, settings.budget_tokens);
    if (groups.empty()) continue;
    auto found = resolve_idrel(engine, id);
    // A failed lookup becomes an error Result here, so it goes through the same handling as a
    // failed roll-up.
    Result<Json> reply = found ? apply_rollup(engine, bot, found->id, found->title, groups,
                                              fallback_group_texts(groups, RollSource{RollSource::Kind::automatic, {}}))
                               : Result<Json>(fail(found.error()));
    if (!reply) {
      // A read-only process can roll nothing up: the run ends there rather than failing every Idrel.
      if (reply.error().kind == ErrorKind::locked) return fail(reply.error());
      failed.push_back(Json{{"idrel", id}, {"error", core_error_display(reply.error())}});
      continue;
    }
    rolled.push_back(Json{{"idrel", id},
                          {"roll_id", member(*reply, "roll_id")},
                          {"undo_id", member(*reply, "undo_id")},
                          {"entries", member(*reply, "entries")}});
  }
  return Json{{"ok", true}, {"ran", true}, {"rolled", std::move(rolled)}, {"failed", std::move(failed)}};
}

}  // namespace ulvane
