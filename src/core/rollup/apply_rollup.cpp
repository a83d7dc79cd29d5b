/*
 * Carries out a roll-up and builds its reply. compress_run finds the Idrel, groups its older
 * entries by the saved settings and hands them with fallback summaries to apply_rollup, which does
 * the writing. The roll id made there links the staged text, the history message and the reply. Up
 * to and including guarded_write a failure is returned as an error; after it, failures are
 * gathered as warnings.
 */
#include "core/rollup/apply_rollup.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/history_batch.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/pending_writes.hpp"
#include "core/rollup/rollup_preview.hpp"
#include "core/rollup/stage_rollup.hpp"
#include "core/store/recovery.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {

namespace {

Json json_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

std::string make_roll_id(std::string_view plan_id) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 counts as 0. The time in the hashed text gives the same groups a
  // different id when they are rolled up again later.
  const auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  return "R-" + sha256_hex(fmt::format("{}-{}", plan_id, ns)).substr(0, 10);
}

Json rollup_group_json(const CompressGroup& group, const std::string& summary, const RollSource& source) {
  return Json{{"id", group.id},
              {"label", group.label},
              {"count", group.entries.size()},
              {"summary", summary},
              {"source", source_label(source)}};
}

// A value of another type gives the same error as a missing key or arguments that are no object.
// An empty string passes, so callers must deal with it themselves.
Result<std::string> required_text(const Json& args, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return fail(CoreError::invalid(fmt::format("'{}' is required.", key)));
}

Result<Json> apply_rollup(Engine& engine, std::string_view bot, std::string_view id, std::string_view title,
                          const std::vector<CompressGroup>& groups, const GroupTexts& texts) {
  if (engine.library->read_only) return fail(CoreError::locked(*engine.library->read_only));
  // Without its own commit a roll-up could never be expanded: it would land in a later recovery
  // commit among other writes. So the history must be there before anything is written.
  auto history = engine_history(engine);
  if (!history) return fail(CoreError::internal("History is not open."));

  // Measured with an empty overlay, so it shows the Idrel as it stands before this roll-up. It
  // comes before the write because it could not be taken afterwards.
  auto before = idrel_footprint(engine, PendingWrites{}, id, title);
  if (!before) return fail(before.error());
  // Made before staging, because stage_rollup needs the id for what it stages.
  const std::string roll_id = make_roll_id(groups_fingerprint(groups));
  PendingWrites staged;
  if (Status ok = stage_rollup(engine, staged, id, groups, texts, roll_id); !ok) return fail(ok.error());
  const std::uint64_t total = total_entries(groups);

  // Empties the batch of earlier writes, so the commit after guarded_write holds this roll-up
  // alone. If that fails, the staged changes are dropped and no file of the roll-up has been
  // touched.
  if (Status ok = commit_pending(engine); !ok) return fail(ok.error());
  // A month file made in an editor has never been committed: its lines go to the history as they are
  // first, or expansion could not show them.
  std::vector<std::string> paths;
  // The paths are copied now because staged is moved into guarded_write below.
  for (const auto& [path, text] : staged.entries) paths.push_back(path);
  const DateTime now = engine.library->clock->now();
  // The offset is passed in minutes: 7200 seconds become 120.
  if (Status ok = commit_outside_changes(**history, paths, id, now.unix_seconds, now.offset_seconds / 60); !ok) {
    return fail(ok.error());
  }
  // The roll id leads the message, as in "R-0123456789: rolled up 12 entries in 2 group(s)".
  const std::string what = fmt::format("{}: rolled up {} entries in {} group(s)", roll_id, total, groups.size());
  auto undo_id = guarded_write(engine, std::move(staged), bot, tool_def(ToolId::idrel_compress).name, id, what);
  if (!undo_id) return fail(undo_id.error());

  // From here the roll-up stands: failures are told, never returned as errors.
  std::vector<std::string> warnings;
  if (Status ok = commit_or_retry_later(engine); !ok) {
    warnings.push_back(fmt::format(
        "The roll-up is written, but its history commit failed ({}); Ulvane retries it, and Expand finds the "
        "roll-up once it is committed.",
        core_error_display(ok.error())));
  }
  // Stays null when the second measurement fails, so the reply still has its "after" key and the
  // warning tells why it is empty.
  Json after = nullptr;
  if (auto measured = idrel_footprint(engine, PendingWrites{}, id, title)) {
    after = std::move(*measured);
  } else {
    warnings.push_back(fmt::format("The roll-up is written, but its size afterwards could not be measured ({}).",
                                   core_error_display(measured.error())));
  }

  Json group_list = Json::array();
  // Groups and texts are paired by position, so both must be in the same order. The second bound
  // keeps a shorter texts list from being read past its end.
  for (std::size_t i = 0; i < groups.size() && i < texts.size(); ++i) {
    group_list.push_back(rollup_group_json(groups[i], texts[i].first, texts[i].second));
  }
  Json reply = {{"ok", true},
                {"idrel", std::string(id)},
                {"roll_id", roll_id},
                {"undo_id", json_or_null(*undo_id)},
                {"entries", total},
                {"groups", std::move(group_list)},
                {"before", std::move(*before)},
                {"after", std::move(after)},
                {"message", fmt::format("Rolled up {} entries. Every original line is in history: Expand shows "
                                        "them, Undo puts them back.",
                                        total)}};
  // Several warnings become one text, joined by single spaces; without any, the key is left out.
  if (!warnings.empty()) {
    std::string text;
    for (const std::string& w : warnings) text += (text.empty() ? "" : " ") + w;
    reply["warning"] = text;
  }
  return reply;
}

Result<Json> compress_run(Engine& engine, std::string_view bot, const Json& args) {
  auto name = required_text(args, "idrel");
  if (!name) return fail(name.error());
  auto found = resolve_idrel(engine, *name);
  if (!found) return fail(found.error());
  const CompressSettings settings = read_compress_settings(engine.root());
  const std::vector<CompressGroup> groups =
      group_older_entries(engine, PendingWrites{}, found->id, settings.older_than_days, settings.budget_tokens);
  // This branch returns before apply_rollup, so no history is opened and no undo id is made. As
  // nothing changes, one measurement serves as both before and after.
  if (groups.empty()) {
    auto now = idrel_footprint(engine, PendingWrites{}, found->id, found->title);
    if (!now) return fail(now.error());
    return Json{{"ok", true},
                {"idrel", found->id},
                {"nothing_to_do", true},
                {"before", *now},
                {"after", *now},
                {"message", "Nothing to roll up right now; nothing was changed."}};
  }
  // The fallback texts are built from the same group list, one per group in its order, which the
  // pairing by position in apply_rollup relies on.
  return apply_rollup(engine, bot, found->id, found->title, groups, fallback_group_texts(groups, RollSource{}));
}

}  // namespace ulvane
