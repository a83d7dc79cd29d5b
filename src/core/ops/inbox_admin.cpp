/*
 * Reads inbox.md files through inbox_items and counts the entries by kind, writing nothing. The
 * two commands treat a bad file differently: inbox returns the error from read_inbox, while
 * pending counts the file as empty, so one Idrel cannot spoil the overview of the rest.
 */
#include "core/ops/inbox_admin.hpp"

#include "core/formats/inbox.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/engine.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/pending_writes.hpp"
#include "core/store/library_files.hpp"

namespace ulvane {

// A missing file and a failed read stay apart: the first gives the template, the second the error.
Result<std::string> read_inbox(Engine& engine, const PendingWrites& pending, const std::string& idrel_id) {
  auto text = read_pending_checked(pending, engine, inbox_path(idrel_id));
  if (!text) return fail(text.error());
  return text->value_or(std::string(kInboxTemplate));
}

Json inbox_entry_json(const InboxEntry& entry) {
  return Json{{"id", entry.id}, {"at", entry.date}, {"bot", entry.bot}, {"kind", entry.kind}, {"text", entry.text}};
}

Result<Json> inbox(Engine& engine, std::string_view idrel_name) {
  auto idrel = resolve_idrel(engine, idrel_name);
  if (!idrel) return fail(idrel.error());
  // An empty overlay, so the text comes from what is stored.
  auto text = read_inbox(engine, PendingWrites{}, idrel->id);
  if (!text) return fail(text.error());
  Json items = Json::array();
  std::size_t rules = 0, questions = 0;
  for (const InboxEntry& e : inbox_items(*text)) {
    // Other kinds still count in the total: two rules, one question and one plain note give 2, 1
    // and 4.
    rules += e.kind == "rule" ? 1 : 0;
    questions += e.kind == "question" ? 1 : 0;
    items.push_back(inbox_entry_json(e));
  }
  // Taken first, because the reply moves `items` before it reaches `total`.
  const std::size_t total = items.size();
  return Json{{"ok", true},           {"idrel", idrel->id}, {"title", idrel->title}, {"items", std::move(items)},
              {"rules", rules},       {"questions", questions}, {"total", total}};
}

Json pending(Engine& engine) {
  Json idrels = Json::object();
  std::size_t all_rules = 0;
  const PendingWrites disk;
  for (const std::string& id : idrel_ids(engine)) {
    std::size_t rules = 0, items = 0;
    // Uses the unchecked read, where having no text simply yields no items.
    for (const InboxEntry& e : inbox_items(read_pending(disk, engine, inbox_path(id)).value_or(""))) {
      rules += e.kind == "rule" ? 1 : 0;
      ++items;
    }
    idrels[id] = Json{{"rules", rules}, {"inbox", items}};
    all_rules += rules;
  }
  return Json{{"ok", true}, {"idrels", std::move(idrels)}, {"rules", all_rules}};
}

}  // namespace ulvane
