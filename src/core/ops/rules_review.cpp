/*
 * Applies a user's decisions on proposed rules. rules_review takes the rule entries from the
 * inbox, turns the arguments into ids and refuses conflicting, empty or outdated picks before it
 * changes anything. It then builds the new idrel.md text, the inbox without the picked lines and a
 * log entry in a single overlay, which guarded_write sends out once. The event and the count of
 * rules left come after that write, so they describe what was really stored.
 */
#include "core/ops/rules_review.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/caller.hpp"
#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/inbox.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/line_reader.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/pending_writes.hpp"
#include "core/ops/edits.hpp"
#include "core/ops/inbox_admin.hpp"
#include "core/ops/line_filing.hpp"
#include "core/ops/month_log.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kRulesSection = "Rules";
constexpr std::string_view kNoRulesText = "There are no proposed rules to approve in this Idrel.";
constexpr std::string_view kPickText = "Pick at least one proposed rule to approve or reject.";
constexpr std::string_view kRulesCapText =
    "idrel.md would pass its 2,000-word limit, so no rule was added. Shorten Current state or other sections in "
    "Files > idrel.md, then approve again.";

CoreError both_picked(std::string_view id) {
  return CoreError::invalid(fmt::format("Proposed rule {} can't be approved and rejected at once.", id));
}

CoreError gone_picks(std::size_t n) {
  return CoreError::not_found(fmt::format(
      "{} of the picked rules {} no longer in the inbox (someone may have reviewed {} already). Nothing was "
      "changed; refresh and try again.",
      n, n == 1 ? "is" : "are", n == 1 ? "it" : "them"));
}

std::vector<InboxEntry> rules_of(std::vector<InboxEntry> entries) {
  std::erase_if(entries, [](const InboxEntry& e) { return e.kind != "rule"; });
  return entries;
}

// The pointer refers into `rules`, so that vector must outlive it and stay unchanged.
const InboxEntry* rule_with_id(const std::vector<InboxEntry>& rules, std::string_view id) {
  auto it = std::find_if(rules.begin(), rules.end(), [&](const InboxEntry& e) { return e.id == id; });
  return it == rules.end() ? nullptr : &*it;
}

// Compares by similarity, not equality, and with list marks removed, so the section line "- Use
// tabs" matches the proposed rule "Use tabs". Each line of the section is tried, whether or not it
// is a list item.
bool rule_in_force(std::string_view rules_text, std::string_view rule) {
  const SimilarityText wanted = similarity_text(rule);
  LineReader lines(rules_text);
  for (std::string_view line; lines.next(line);) {
    if (repeats(wanted, strip_list_marks(line))) return true;
  }
  return false;
}

// A zero count is left out: 2 and 1 give "approved 2 proposed rules, rejected 1", while 0 and 1
// give "rejected 1". The caller has already refused the case where both are zero.
std::string review_summary(std::size_t approved, std::size_t rejected) {
  std::vector<std::string> parts;
  if (approved > 0) parts.push_back(fmt::format("approved {} proposed rule{}", approved, approved == 1 ? "" : "s"));
  if (rejected > 0) parts.push_back(fmt::format("rejected {}", rejected));
  return fmt::format("{}", fmt::join(parts, ", "));
}

// The empty overlay makes this read the stored inbox, so it gives the count after the review only
// once guarded_write is done. No text counts as 0.
std::size_t rules_on_disk(Engine& engine, const std::string& idrel_id) {
  const auto text = read_pending(PendingWrites{}, engine, inbox_path(idrel_id));
  return text ? rules_of(inbox_items(*text)).size() : 0;
}

}  // namespace

PickedIds string_list_arg(const Json& args, std::string_view key, bool allow_all,
                          const std::vector<InboxEntry>& rules) {
  PickedIds out;
  if (!args.is_object()) return out;
  auto it = args.find(std::string(key));
  if (it == args.end()) return out;
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    // Compared before trimming, so " all " is taken as an id. The same holds for "all" when
    // allow_all is false, as it is for reject.
    if (allow_all && s == "all") {
      out.all = true;
      for (const InboxEntry& r : rules) out.ids.push_back(r.id);
    } else if (std::string_view t = trim_white_space(s); !t.empty()) {
      out.ids.emplace_back(t);
    }
  } else if (it->is_array()) {
    for (const Json& v : *it) {
      // An empty element still counts as a pick: [""] isn't treated as nothing picked but looked
      // up like any other id.
      if (v.is_string()) out.ids.emplace_back(trim_white_space(v.get_ref<const std::string&>()));
    }
  }
  return out;
}

std::size_t check_picked_rules(const std::vector<InboxEntry>& rules, const std::vector<std::string>& ids) {
  return static_cast<std::size_t>(
      std::count_if(ids.begin(), ids.end(), [&](const std::string& id) { return !rule_with_id(rules, id); }));
}

// The entries are pointers into `rules`, which must outlive them. An id that names no rule is
// skipped silently, so callers that need to know run check_picked_rules first.
std::vector<const InboxEntry*> picked_rules(const std::vector<InboxEntry>& rules,
                                            const std::vector<std::string>& ids) {
  std::vector<const InboxEntry*> out;
  for (const std::string& id : ids) {
    if (const InboxEntry* r = rule_with_id(rules, id)) out.push_back(r);
  }
  return out;
}

Result<Json> rules_review(Engine& engine, const Caller& caller, const Json& args) {
  if (!args.is_object() || !args.contains("idrel") || !args["idrel"].is_string()) {
    return fail(CoreError::invalid("'idrel' is required."));
  }
  auto idrel = resolve_idrel(engine, args["idrel"].get_ref<const std::string&>());
  if (!idrel) return fail(idrel.error());
  const std::string& id = idrel->id;

  PendingWrites pending;
  auto inbox_text = read_inbox(engine, pending, id);
  if (!inbox_text) return fail(inbox_text.error());
  const std::vector<InboxEntry> rules = rules_of(inbox_items(*inbox_text));

  const PickedIds approve = string_list_arg(args, "approve", true, rules);
  const PickedIds reject = string_list_arg(args, "reject", false, rules);
  // "all" is already expanded to ids here, so approving "all" while rejecting a current rule is a
  // conflict too.
  for (const std::string& a : approve.ids) {
    if (std::find(reject.ids.begin(), reject.ids.end(), a) != reject.ids.end()) return fail(both_picked(a));
  }
  // approve.all with no ids means "all" was asked for while the inbox held no rules, which gets
  // its own message.
  if (approve.ids.empty() && reject.ids.empty()) {
    return fail(CoreError::invalid(std::string(approve.all ? kNoRulesText : kPickText)));
  }
  // One outdated id refuses the whole review, so the user never gets half of what was picked.
  if (const std::size_t gone = check_picked_rules(rules, approve.ids) + check_picked_rules(rules, reject.ids)) {
    return fail(gone_picks(gone));
  }

  const std::string idrel_md = idrel_md_path(id);
  auto current = read_pending_checked(pending, engine, idrel_md);
  if (!current) return fail(current.error());
  if (!*current) return fail(CoreError::not_found(fmt::format("Idrel '{}' has no idrel.md.", id)));
  // Edited as a local copy and staged only after the word limit is checked.
  std::string text = std::move(**current);

  Json added = Json::array(), already = Json::array();
  for (const InboxEntry* rule : picked_rules(rules, approve.ids)) {
    // Parsed again for each rule, because text carries the rules appended so far. If two picked
    // rules are alike, the first is added and the second is found in force and goes to `already`.
    SectionDoc doc = parse_sections(text);
    if (rule_in_force(section_body(doc, kRulesSection).value_or(""), rule->text)) {
      already.push_back(rule->text);
      continue;
    }
    set_section(doc, kRulesSection, "- " + rule->text, UpdateMode::Append);
    text = render_sections(doc);
    added.push_back(rule->text);
  }
  // The limit is tested only when a rule was added, so a file already above it doesn't stop a
  // review that only rejects or approves rules already in force. When it is passed, the rejections
  // are refused as well.
  if (!added.empty()) {
    if (idrel_md_words(text) > kIdrelMdHardCap) return fail(CoreError::refused(std::string(kRulesCapText)));
    stage_text(pending, idrel_md, std::move(text));
    if (auto ok = touch_idrel_md(engine, pending, id, caller.bot); !ok) return fail(ok.error());
  }

  // Approved and rejected rules both leave the inbox, including those approved but already in
  // force. They are removed by their inbox line, not by id.
  std::vector<std::string> picked_lines;
  for (const auto* ids : {&approve.ids, &reject.ids}) {
    for (const InboxEntry* r : picked_rules(rules, *ids)) picked_lines.push_back(r->line);
  }
  // Read through the overlay once more, so the new inbox text builds on anything staged for it
  // since the first read.
  auto again = read_inbox(engine, pending, id);
  if (!again) return fail(again.error());
  SectionDoc inbox_doc = parse_sections(*again);
  const Section* items = get_section(inbox_doc, kInboxItemsSection);
  // Copied out because items points into inbox_doc, which set_section is about to change.
  const std::string items_body = items ? items->body : std::string();
  set_section(inbox_doc, kInboxItemsSection, items_body_without(items_body, picked_lines), UpdateMode::Replace);
  stage_text(pending, inbox_path(id), render_sections(inbox_doc));

  const std::string summary = review_summary(approve.ids.size(), reject.ids.size());
  // Staged before guarded_write so that the log entry belongs to the same write and undo step as
  // the rules and the inbox.
  auto logged = append_log(engine, pending, id, caller, "did", "Rules review in the app: " + summary);
  if (!logged) return fail(logged.error());
  auto undo = guarded_write(engine, std::move(pending), caller.bot, "rules_review", id, summary, std::nullopt);
  if (!undo) return fail(undo.error());
  // Sent only after the write succeeded; a failed review announces nothing.
  emit_event(engine, EventKind::write, caller.bot, id, "rules_review", summary);

  Json reply = Json::object();
  reply["ok"] = true;
  reply["idrel"] = id;
  reply["approved"] = approve.ids.size();
  reply["rejected"] = reject.ids.size();
  reply["added_to_rules"] = std::move(added);
  reply["already_in_rules"] = std::move(already);
  reply["rules_left"] = rules_on_disk(engine, id);
  // A successful write may come without an undo id, and the reply then holds null.
  reply["undo_id"] = *undo ? Json(**undo) : Json(nullptr);
  reply["message"] = fmt::format("Done: {}.", summary);
  return reply;
}

}  // namespace ulvane
