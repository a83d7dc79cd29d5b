/*
 * Serves the brief and the catch-up by the same path: resolve the Idrel, settle the budget, load a
 * BriefPack, fit it, and return the text with its token count and the list of cuts. The brief also
 * searches the index for a focus and finds or opens a work session in the Engine. Values needed
 * after fitting are copied out first, because the pack is moved into the fitter.
 */
#include "core/packs/brief_tools.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/caller.hpp"
#include "core/base/text.hpp"
#include "core/formats/list_builders.hpp"
#include "core/library/engine.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/pending_writes.hpp"
#include "core/base/ascii_case.hpp"
#include "core/packs/brief_text.hpp"
#include "core/packs/catch_up_text.hpp"
#include "core/packs/idrel_model.hpp"
#include "core/packs/token_budget.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

namespace {

constexpr std::size_t kBriefBudget = 1200;
constexpr std::size_t kCatchUpBudget = 1500;
constexpr std::size_t kTaskLimit = 10;
constexpr std::size_t kDecisionLimit = 5;
constexpr std::size_t kBriefLogLimit = 10;
constexpr std::size_t kFocusHits = 3;

// Trimming and lowercasing come first, so " Paste " is accepted as paste; any other word fails
// with the normalized value in the message.
Result<CatchUpAudience> audience_of(const std::optional<std::string>& value) {
  if (!value) return CatchUpAudience::bot;
  const std::string v = ascii_lower(trim_white_space(*value));
  if (v.empty() || v == "bot") return CatchUpAudience::bot;
  if (v == "paste") return CatchUpAudience::paste;
  return fail(CoreError::invalid(fmt::format("for must be bot or paste, not '{}'.", v)));
}

// The index hits for the brief's focus, one line each; none without a focus or an open index.
Status add_focus(Engine& engine, const BriefIn& in, BriefPack& pack) {
  // Returning early leaves pack.focus unset, and the brief then has no Focus section.
  if (!in.focus || trim_white_space(*in.focus).empty() || !engine.index) return {};
  auto hits = engine.index->search_index(*in.focus, pack.id, std::nullopt, kFocusHits, {" ", " OR "});
  if (!hits) return fail(hits.error());
  // Set even when the search found nothing; render_brief still omits the section while focus_hits
  // is empty.
  pack.focus = *in.focus;
  pack.focus_hits = format_record_lines(*hits);
  return {};
}

}  // namespace

std::size_t pack_budget(std::optional<std::uint64_t> max_tokens, std::size_t fallback) {
  if (!max_tokens) return fallback;
  // The clamp runs on the 64-bit value before it is narrowed to size_t. A request for 50 gives
  // 200, and 9000 gives 4000.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*max_tokens, 200, 4000));
}

std::string open_brief_session(Engine& engine, std::string_view idrel_id, std::string_view bot_slug) {
  for (const BriefSession& s : engine.brief_sessions) {
    if (s.idrel == idrel_id && s.bot_slug == bot_slug) return s.session_id;
  }
  // The counter keeps ids apart when two sessions are opened within the same second.
  ++engine.session_counter;
  std::string id = fmt::format("S-{}-{}", format_date_time(engine.library->clock->now(), "%Y%m%d%H%M%S"),
                               engine.session_counter);
  engine.brief_sessions.push_back(BriefSession{id, std::string(idrel_id), std::string(bot_slug)});
  return id;
}

Result<Json> handle_idrel_brief(Engine& engine, const Caller& caller, const BriefIn& in) {
  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  const std::size_t budget = pack_budget(in.max_tokens, kBriefBudget);
  auto pack = load_idrel_md(engine, PendingWrites{}, idrel->id, idrel->title, kTaskLimit, kDecisionLimit,
                            kBriefLogLimit);
  if (!pack) return fail(pack.error());
  if (auto ok = add_focus(engine, in, *pack); !ok) return fail(ok.error());
  // Runs after the load and the focus search, so a failed call leaves no session behind, and
  // before fitting, because the session id is printed in the brief and counts toward its tokens.
  pack->session_id = open_brief_session(engine, idrel->id, slugify(caller.bot));
  const std::size_t inbox = pack->inbox;
  const std::string session_id = pack->session_id;
  FittedPack fitted = fit_brief(std::move(*pack), budget);
  // Measured before the text is moved into the Json. It can exceed max_tokens when nothing was
  // left to cut.
  const std::size_t tokens = estimate_tokens(fitted.text);
  return Json{{"brief", std::move(fitted.text)}, {"idrel", idrel->id},   {"inbox", inbox},
              {"max_tokens", budget},            {"ok", true},           {"session_id", session_id},
              {"title", idrel->title},           {"tokens", tokens},     {"trimmed", std::move(fitted.cut)}};
}

Result<Json> handle_idrel_catch_up(Engine& engine, const CatchUpIn& in) {
  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  const std::size_t budget = pack_budget(in.max_tokens, kCatchUpBudget);
  // A bad audience is refused before the Idrel is loaded.
  auto audience = audience_of(in.for_);
  if (!audience) return fail(audience.error());
  // The log limit is 0 because the primer has no log line.
  auto pack = load_idrel_md(engine, PendingWrites{}, idrel->id, idrel->title, kTaskLimit, kDecisionLimit, 0);
  if (!pack) return fail(pack.error());
  FittedPack fitted = fit_catch_up(std::move(*pack), *audience, budget);
  const std::size_t tokens = estimate_tokens(fitted.text);
  return Json{{"idrel", idrel->id},   {"max_tokens", budget}, {"ok", true},
              {"primer", std::move(fitted.text)}, {"tokens", tokens}, {"trimmed", std::move(fitted.cut)}};
}

}  // namespace ulvane
