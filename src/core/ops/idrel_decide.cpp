/*
 * Adds an entry to decisions.md by reading the whole file, numbering from the entries it holds and
 * staging the file again with the new one at the end. append_decision only fills the caller's
 * overlay, so its change can share a write with others; handle_idrel_decide adds the bot's record
 * and commits. The checks in append_decision all come before its one stage_text, so a failure
 * leaves no decision in the overlay.
 */
#include "core/ops/idrel_decide.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/caller.hpp"
#include "core/base/text.hpp"
#include "core/formats/decisions.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/pending_writes.hpp"
#include "core/ops/dates.hpp"
#include "core/ops/file_text.hpp"
#include "core/ops/write_check.hpp"
#include "core/tools/tool_error.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

Result<std::string> append_decision(Engine& engine, PendingWrites& pending, const std::string& idrel_id,
                                    std::string_view idrel_title, std::string_view bot_name,
                                    std::string_view title, std::string_view decision, std::string_view why,
                                    const std::optional<std::string>& supersedes) {
  const std::string path = decisions_path(idrel_id);
  auto current = read_pending_checked(pending, engine, path);
  if (!current) return fail(current.error());
  std::string text = current->value_or(new_decisions_text(idrel_title));

  const std::vector<DecisionEntry> entries = parse_decisions(text);
  std::uint32_t largest = 0;
  // The largest number counts, not the last one: entries 1, 7 and 3 give D-008, so entries out of
  // order cause no repeated id.
  for (const DecisionEntry& e : entries) largest = std::max(largest, e.number);
  if (!entries.empty() && largest == UINT32_MAX) {
    // One more would wrap to D-000 and repeat ids from then on.
    return fail(CoreError::invalid("decisions.md already holds the largest decision number. Nothing was written."));
  }
  const std::string id = decision_id_text(entries.empty() ? 1 : largest + 1);

  const std::string clean_title = decision_heading_title(title);
  // The cleaned title is tested, not the raw one, since that is the text the heading will show.
  if (clean_title.empty() || trim_white_space(decision).empty()) {
    return fail(CoreError::invalid("A decision needs a title and the decision text."));
  }
  std::optional<std::uint32_t> replaced;
  if (supersedes) {
    auto number = parse_decision_id(*supersedes);
    if (!number) return fail(number.error());
    // Checked against the entries already in the file, so a decision can't supersede itself or a
    // number that was never given out.
    const bool known = std::any_of(entries.begin(), entries.end(),
                                   [&](const DecisionEntry& e) { return e.number == *number; });
    if (!known) {
      return fail(CoreError::not_found(fmt::format("No decision {} to supersede.", decision_id_text(*number))));
    }
    replaced = *number;
    // Links the old entry in the working text, which is why the new id is settled above; the link
    // and the new entry are then staged together.
    text = with_supersede_link(text, *number, id);
  }
  // Keeps the new entry from running on from a last line that lacks its newline.
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  text += decision_entry_text(id, today(engine), clean_title, one_line(decision), one_line(why), bot_name, replaced);
  stage_text(pending, path, std::move(text));
  return id;
}

Result<Json> handle_idrel_decide(Engine& engine, const Caller& caller, const DecideIn& in) {
  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  // supersedes is left out because only the number parsed from it goes into the file, not its
  // text.
  for (const std::string* field : {&in.title, &in.decision, &in.why}) {
    if (auto ok = check_write_text(*field); !ok) return fail(ok.error());
  }
  PendingWrites pending;
  auto id = append_decision(engine, pending, idrel->id, idrel->title, caller.bot, in.title, in.decision, in.why,
                            in.supersedes);
  if (!id) return fail(id.error());
  note_bot(engine, pending, idrel->id, caller.bot);
  auto undo = guarded_write(engine, std::move(pending), caller.bot, "idrel_decide", idrel->id,
                            fmt::format("{} {}", *id, in.title), std::nullopt);
  if (!undo) return fail(undo.error());
  // The reply's hash is that of the file as stored after the write, not of the staged text.
  const std::string stored = read_library_text(engine, decisions_path(idrel->id));
  Json reply = write_reply(idrel->id, kDecisionsMd, *id, engine.file_hashes.short_hash(decisions_path(idrel->id), stored), *undo);
  reply["decision_id"] = *id;
  return reply;
}

}  // namespace ulvane
