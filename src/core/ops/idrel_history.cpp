/*
 * Merges two sources into one list of changes: the journal's rows for a commit, and the trailers
 * of the commit's own message. The handler resolves the Idrel and settles limit and filter first;
 * list_history then walks the commits and appends to the shared `changes` array, whose size also
 * decides when the walk stops. Paths already told by journal rows are set aside, so the trailers
 * add just what is left.
 */
#include "core/ops/idrel_history.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/formats/idrel_path.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/list_builders.hpp"
#include "core/formats/shaping.hpp"
#include "core/library/engine.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/store/history_walk.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";

// The separators are put in whether or not a part is empty, so an entry without a tool name shows
// two of them in a row.
std::string entry_line(std::string_view when, std::string_view who, std::string_view tool, std::string_view what,
                       std::string_view undo_id) {
  return fmt::format("{}{}{}{}{}{}{}{}undo_id {}", when, kDot, who, kDot, tool, kDot, what, kDot, undo_id);
}

bool starts_with_prefix(const std::vector<std::string>& paths, std::string_view prefix) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return p.starts_with(prefix); });
}

// Without a filter even an empty path list passes. With one, a path must equal it as a whole, so
// naming a folder does not match the files below it.
bool passes(const std::vector<std::string>& paths, const std::optional<std::string>& filter) {
  return !filter || std::find(paths.begin(), paths.end(), *filter) != paths.end();
}

// The `undone_by` key is present here even when the write stands, then as null; commit_entry
// leaves the key out.
Json journal_entry(const JournalWrite& w, const std::string& commit, const std::vector<std::string>& paths) {
  const std::string when = journal_time_text(w.at, w.offset_min);
  std::string line = entry_line(when, w.bot, w.tool, w.what, w.undo_id);
  if (w.undone_by) line += fmt::format(" (undone by {})", *w.undone_by);
  Json e = Json::object();
  e["line"] = std::move(line);
  e["when"] = when;
  e["who"] = w.bot;
  e["tool"] = w.tool;
  e["what"] = w.what;
  e["undo_id"] = w.undo_id;
  e["commit"] = commit;
  e["undone_by"] = w.undone_by ? Json(*w.undone_by) : Json(nullptr);
  e["paths"] = paths;
  return e;
}

// What a commit's subject says after "<tool> <idrel>: ".
std::string subject_what(std::string_view subject) {
  // Cuts at the first ": " and keeps later ones: "idrel_note demo: a: b" gives "a: b". A subject
  // without one is kept whole.
  const size_t colon = subject.find(": ");
  return std::string(colon == std::string_view::npos ? subject : subject.substr(colon + 2));
}

Json commit_entry(const HistoryCommit& c, const std::vector<std::string>& paths) {
  const std::string when = journal_time_text(c.time, c.offset_minutes);
  const std::string tool = commit_trailer(c.message, "Tool").value_or("");
  const std::string what = subject_what(c.subject);
  Json e = Json::object();
  e["line"] = entry_line(when, c.author, tool, what, c.commit);
  e["when"] = when;
  e["who"] = c.author;
  e["tool"] = tool;
  e["what"] = what;
  e["undo_id"] = c.commit;
  e["commit"] = c.commit;
  e["paths"] = paths;
  return e;
}

}  // namespace

Status list_history(Engine& engine, std::string_view idrel_id, const std::optional<std::string>& filter,
                    std::size_t limit, Json& changes) {
  const std::string prefix = idrel_file_path(idrel_id, "");
  // Tested only after an append, so `limit` must be at least 1; the handler's clamp sees to that.
  auto full = [&] { return changes.size() >= limit; };
  // The callback returns true to go on to the next commit and false to end the walk once the limit
  // is reached; a failed journal lookup ends it with that error.
  return walk_history(*engine.history, [&](const HistoryCommit& c) -> Result<bool> {
    std::vector<JournalWrite> writes;
    // Without a journal `writes` stays empty, and each commit is then told from its trailers
    // alone.
    if (engine.journal) {
      auto found = engine.journal->writes_of_commit(c.commit);
      if (!found) return fail(found.error());
      writes = std::move(*found);
    }
    std::vector<std::string> seen;
    for (const JournalWrite& w : writes) {
      auto rows = engine.journal->paths_of(w.undo_id);
      if (!rows) return fail(rows.error());
      std::vector<std::string> paths = std::move(*rows);
      // Collected before the tests below, so paths of writes that are skipped count as seen too.
      // Otherwise the trailer entry would bring them back as if no write had covered them.
      seen.insert(seen.end(), paths.begin(), paths.end());
      // Either sign is enough: a write recorded under another Idrel, or under none, still belongs
      // when one of its paths lies in this Idrel's folder.
      const bool belongs = (w.idrel && *w.idrel == idrel_id) || starts_with_prefix(paths, prefix);
      if (belongs && passes(paths, filter)) {
        changes.push_back(journal_entry(w, c.commit, paths));
        if (full()) return false;
      }
    }
    const std::vector<std::string> rest =
        collect_history_lines(commit_trailer(c.message, "Paths").value_or(""), seen);
    // Journaled writes that cover all of the trailer's paths leave nothing to add. A commit
    // without writes goes on even when `rest` is empty, because its Idrel trailer alone can make
    // it belong.
    if (!writes.empty() && rest.empty()) return true;
    // A missing trailer is an empty optional, which never equals a value, so such a commit can
    // belong only by its paths.
    const bool belongs = commit_trailer(c.message, "Idrel") == idrel_id || starts_with_prefix(rest, prefix);
    if (belongs && passes(rest, filter)) {
      changes.push_back(commit_entry(c, rest));
      if (full()) return false;
    }
    return true;
  });
}

Result<Json> handle_idrel_history(Engine& engine, const HistoryIn& in) {
  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  // No limit gives 10, 0 becomes 1 and 500 becomes 200; a number out of range is not an error.
  const std::size_t limit =
      std::clamp<std::size_t>(in.limit.value_or(kHistoryDefaultLimit), 1, kHistoryMaxLimit);
  std::optional<std::string> filter;
  // A blank path counts as no filter.
  if (in.path && !trim_white_space(*in.path).empty()) {
    auto clean = clean_rel_path(*in.path);
    if (!clean) return fail(clean.error());
    filter = idrel_file_path(idrel->id, *clean);
  }
  // Must come before list_history, which dereferences engine.history without a test of its own.
  if (auto history = engine_history(engine); !history) return fail(history.error());

  Json changes = Json::array();
  if (auto ok = list_history(engine, idrel->id, filter, limit, changes); !ok) return fail(ok.error());
  Json reply = Json::object();
  reply["ok"] = true;
  reply["idrel"] = idrel->id;
  // Read before the next line moves `changes` away.
  reply["count"] = changes.size();
  reply["changes"] = std::move(changes);
  return reply;
}

}  // namespace ulvane
