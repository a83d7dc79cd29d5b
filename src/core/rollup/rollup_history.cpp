/*
 * Reads roll-ups back out of the git history. Both JSON answers resolve the Idrel first and rest
 * on find_rollup_commits, which walks the commits from HEAD and matches them by trailers and
 * message text. compress_expand takes the one commit found and compares each file's text before
 * and after it, while compress_rolls starts from the summary file and uses the commits just to add
 * undo ids. Those ids come from the journal, so a roll-up can be found in the history and still
 * have none.
 */
#include "core/rollup/rollup_history.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/line_reader.hpp"
#include "core/formats/roll_summary.hpp"
#include "core/formats/shaping.hpp"
#include "core/formats/split_idrel_path.hpp"
#include "core/library/engine.hpp"
#include "core/library/history_batch.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/pending_writes.hpp"
#include "core/rollup/apply_rollup.hpp"
#include "core/store/history_walk.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {

namespace {

// A commit can hold writes of several tools, so the first one made by idrel_compress supplies the
// id. Without a journal, or when the lookup gives nothing, the caller still has its commit and
// lacks just the undo id.
std::optional<std::string> rollup_undo_id(Engine& engine, const std::string& commit) {
  if (!engine.journal) return std::nullopt;
  auto writes = engine.journal->writes_of_commit(commit);
  if (!writes) return std::nullopt;
  for (const JournalWrite& w : *writes) {
    if (w.tool == tool_def(ToolId::idrel_compress).name) return w.undo_id;
  }
  return std::nullopt;
}

// The colon right after the id keeps a shortened id from matching a longer one: "R-1a2b: rolled
// up" does not occur in "R-1a2b3c4d5e: rolled up".
std::string needle_of(std::string_view roll_id) { return fmt::format("{}: rolled up", roll_id); }

}  // namespace

Result<std::map<std::string, RollCommit, std::less<>>> find_rollup_commits(Engine& engine, std::string_view id,
                                                                          const std::vector<std::string>& roll_ids) {
  std::map<std::string, RollCommit, std::less<>> found;
  // Tested before commit_closed, so a call with no roll ids commits nothing.
  if (roll_ids.empty() || !has_history(engine)) return found;
  // The walk starts at HEAD, so the batches waiting for their commit go to the history first.
  if (Status ok = commit_closed(engine); !ok) return fail(ok.error());
  auto history = engine_history(engine);
  if (!history) return fail(history.error());
  std::vector<std::pair<std::string, std::string>> wanted;  // roll id, needle
  for (const std::string& r : roll_ids) {
    // A repeated roll id is searched for once.
    if (std::none_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == r; })) {
      wanted.emplace_back(r, needle_of(r));
    }
  }
  const std::string_view tool = tool_def(ToolId::idrel_compress).name;
  Status walked = walk_history(**history, [&](const HistoryCommit& c) -> Result<bool> {
    // Both trailers have to match, because another tool's commit or another Idrel's could hold the
    // same words. Returning true moves on to the next commit.
    if (commit_trailer(c.message, "Tool") != tool || commit_trailer(c.message, "Idrel") != id) return true;
    // One commit may hold several roll-ups, so each id still wanted is tried on it. erase gives
    // the next iterator, which is why `it` advances by hand on a miss. A found id leaves the list,
    // so an older commit cannot replace it.
    for (auto it = wanted.begin(); it != wanted.end();) {
      if (c.message.find(it->second) == std::string::npos) {
        ++it;
        continue;
      }
      found.emplace(it->first, RollCommit{c.commit, std::nullopt});
      it = wanted.erase(it);
    }
    // False ends the walk once the last id is found. An id that is nowhere costs a walk through
    // the whole history.
    return !wanted.empty();
  });
  if (!walked) return fail(walked.error());
  for (auto& [roll, commit] : found) commit.undo_id = rollup_undo_id(engine, commit.commit);
  return found;
}

Result<std::optional<RollCommit>> find_rollup_commit(Engine& engine, std::string_view id, std::string_view roll_id) {
  auto found = find_rollup_commits(engine, id, {std::string(roll_id)});
  if (!found) return fail(found.error());
  if (found->empty()) return std::optional<RollCommit>();
  return std::optional<RollCommit>(std::move(found->begin()->second));
}

Result<Json> compress_expand(Engine& engine, std::string_view idrel, std::string_view roll_id) {
  auto resolved = resolve_idrel(engine, idrel);
  if (!resolved) return fail(resolved.error());
  const std::string roll(trim_white_space(roll_id));
  // "R-" and four more characters are the least accepted. What follows the prefix is not checked
  // here, so an id with odd characters goes on to the search.
  if (roll.size() < 6 || !roll.starts_with("R-")) {
    return fail(CoreError::invalid(fmt::format("'{}' is not a roll id (they look like R-1a2b3c4d5e).", roll)));
  }
  auto commit = find_rollup_commit(engine, resolved->id, roll);
  if (!commit) return fail(commit.error());
  if (!*commit) return fail(CoreError::not_found(fmt::format("No roll-up {} in this Idrel's history.", roll)));
  auto history = engine_history(engine);
  if (!history) return fail(history.error());
  auto content = (*history)->history_content((*commit)->commit);
  if (!content) return fail(content.error());

  Json entries = Json::array();
  for (const HistoryFileChange& f : content->files) {
    // The roll-up's own commit also changes this file, and what it holds are summaries, not
    // entries.
    if (f.path.ends_with("log/summary.md")) continue;
    // A missing side counts as empty text. For a month log that the roll-up deleted, `after` is
    // empty, so each "- " line of `before` is listed.
    const std::string before = sanitize_utf8(f.before.value_or(std::string()));
    const std::string after = sanitize_utf8(f.after.value_or(std::string()));
    // Counted, not just noted as present, so that equal lines are told apart by number: with "- a"
    // twice before and once after, the first is matched and the second is listed as removed. The
    // keys are views into `after`, which has to outlive the map.
    std::unordered_map<std::string_view, std::size_t> present;
    for (std::string_view line : text_lines(after)) ++present[line];
    const auto parts = split_idrel_path(f.path);
    const std::string path = parts ? std::string(parts->inner) : f.path;
    for (std::string_view line : text_lines(before)) {
      if (auto it = present.find(line); it != present.end() && it->second > 0) {
        --it->second;
        continue;
      }
      // Headings and blank lines that went with a deleted log are not entries and are passed over.
      if (line.size() >= 2 && line.starts_with("- ")) {
        entries.push_back(Json{{"path", path}, {"line", std::string(strip_dash_marker(line))}});
      }
    }
  }
  const std::size_t count = entries.size();
  return Json{{"ok", true},
              {"idrel", resolved->id},
              {"roll_id", roll},
              {"commit", (*commit)->commit},
              {"count", count},
              {"entries", std::move(entries)},
              {"note", "Read from the library's git history (the commit that made this roll-up)."}};
}

Result<Json> compress_rolls(Engine& engine, const Json& args) {
  auto name = required_text(args, "idrel");
  if (!name) return fail(name.error());
  auto resolved = resolve_idrel(engine, *name);
  if (!resolved) return fail(resolved.error());
  // No text is treated as an empty summary file, not as an error. The empty overlay means that
  // nothing staged is taken into account.
  const std::string text = read_pending(PendingWrites{}, engine, roll_summary_path(resolved->id)).value_or("");
  std::vector<RollEntry> rolls = parse_summary_file(text);
  // Sections are appended to the file as roll-ups happen, so reversing puts the newest first.
  std::reverse(rolls.begin(), rolls.end());
  std::vector<std::string> ids;
  for (const RollEntry& r : rolls) ids.push_back(r.roll_id);
  auto commits = find_rollup_commits(engine, resolved->id, ids);
  if (!commits) return fail(commits.error());
  Json list = Json::array();
  for (RollEntry& r : rolls) {
    // Stays null when the commit was not found or has no undo id; the section is listed either
    // way. The lookup has to come before the moves below, which take r.roll_id away.
    Json undo = nullptr;
    if (auto it = commits->find(r.roll_id); it != commits->end() && it->second.undo_id) undo = *it->second.undo_id;
    list.push_back(Json{{"roll_id", std::move(r.roll_id)},
                        {"label", std::move(r.label)},
                        {"count", r.count},
                        {"from", std::move(r.from)},
                        {"to", std::move(r.to)},
                        {"source", std::move(r.source)},
                        {"summary", std::move(r.summary)},
                        {"undo_id", std::move(undo)}});
  }
  return Json{{"ok", true}, {"idrel", resolved->id}, {"rolls", std::move(list)}};
}

}  // namespace ulvane
