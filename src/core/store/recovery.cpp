#include "core/store/recovery.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/base/atomic_write.hpp"
#include "core/base/clock.hpp"
#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/commit_message.hpp"
#include "core/store/history_packs.hpp"
#include "core/store/history_walk.hpp"
#include "core/store/library_files.hpp"
#include "core/tools/tool_table.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> disk_bytes(const fs::path& library, std::string_view rel) {
  auto file = join_library_path(library, rel);
  if (!file) return std::nullopt;
  auto bytes = platform::read_file_bytes(*file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool is_not_dir(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::directory;
}

// Writes the change's after text, or removes the file when the write deleted it.
Status finish_change(const fs::path& library, const JournalChange& change) {
  auto target = join_library_path(library, change.path);
  if (!target) return fail(target.error());
  if (Status inside = check_inside_idrel(library, *target); !inside) return inside;
  if (change.has_after) {
    if (!change.after) return {};  // nothing stored to write back
    return atomic_write(*target, *change.after);
  }
  std::error_code ec;
  if (is_not_dir(*target) && !fs::remove(*target, ec) && ec) return fail(disk_error(ec.message()));
  return {};
}

// The message of files changed by hand or by another program, with no write of Ulvane's in them.
std::string outside_changes_message(std::optional<std::string> idrel, const std::vector<std::string>& paths) {
  return commit_message(
      {"Ulvane", std::move(idrel), {"recovery: files changed outside Ulvane"}, {"recovery"}, paths, {}});
}

std::vector<std::string> undo_ids_of(const std::vector<JournalWrite>& writes) {
  std::vector<std::string> ids;
  for (const JournalWrite& w : writes) ids.push_back(w.undo_id);
  return ids;
}

void note_recovered(size_t n, std::string_view commit) {
  fmt::print(stderr, "ulvane: recovered {} uncommitted write(s) into commit {}\n", n, commit);
  std::fflush(stderr);
}

void note_outside_changes(size_t n, std::string_view commit) {
  fmt::print(stderr, "ulvane: committed {} file(s) changed outside Ulvane into commit {}\n", n, commit);
  std::fflush(stderr);
}

// How far below HEAD a commit that names unsettled writes is looked for, beyond one commit per write:
// commits of files changed outside Ulvane may lie between.
constexpr size_t kOtherCommitsLooked = 8;

// The writes that a commit near HEAD names in its Undo-Ids although the journal never learnt it (the
// process stopped, or the journal failed, once HEAD had moved): each learns its commit now and leaves
// `writes`, so nothing is committed twice. Below the first commit whose writes all know it already,
// none is looked for.
Status attach_named_writes(History& history, Journal& journal, std::vector<JournalWrite>& writes) {
  if (writes.empty()) return {};
  std::set<std::string, std::less<>> unsettled;
  for (const JournalWrite& w : writes) unsettled.insert(w.undo_id);
  std::vector<std::pair<std::string, std::vector<std::string>>> named;  // commit, its unsettled writes
  size_t budget = writes.size() + kOtherCommitsLooked;
  Status walked = walk_history(history, [&](const HistoryCommit& c) -> Result<bool> {
    std::vector<std::string> ids;
    bool settled_ones = false;
    const std::string named_ids = commit_trailer(c.message, "Undo-Ids").value_or("");
    for (std::string_view id : split_parts(named_ids, ',')) {
      id = trim_white_space(id);
      if (id.empty()) continue;
      if (auto it = unsettled.find(id); it != unsettled.end()) {
        ids.emplace_back(id);
        unsettled.erase(it);
      } else {
        settled_ones = true;
      }
    }
    if (ids.empty() && settled_ones) return false;
    if (!ids.empty()) named.emplace_back(c.commit, std::move(ids));
    return !unsettled.empty() && --budget > 0;
  });
  if (!walked) return walked;
  // Oldest first, as they were committed.
  for (auto it = named.rbegin(); it != named.rend(); ++it) {
    if (Status s = journal.set_commit_id(it->second, it->first); !s) return s;
    note_recovered(it->second.size(), it->first);
  }
  std::erase_if(writes, [&](const JournalWrite& w) { return !unsettled.contains(w.undo_id); });
  return {};
}

// One bot's run of writes on one Idrel, committed as the writer's batch of them would have been: by
// that bot, with that message, dated by its latest write, holding each file as its writes left it.
struct RecoveredBatch {
  std::vector<std::string> undo_ids;
  CommitRequest commit;
};

bool is_rollup(const JournalWrite& w) { return w.tool == tool_def(ToolId::idrel_compress).name; }

// A roll-up's write is a batch alone, so expansion finds exactly its changes in one commit.
bool same_batch(const JournalWrite& a, const JournalWrite& b) {
  return a.bot == b.bot && a.idrel == b.idrel && !is_rollup(a) && !is_rollup(b);
}

std::vector<RecoveredBatch> recovered_batches(const std::vector<JournalWrite>& writes,
                                              const std::vector<std::vector<JournalChange>>& changes) {
  std::vector<RecoveredBatch> out;
  for (size_t i = 0; i < writes.size();) {
    size_t end = i + 1;
    while (end < writes.size() && same_batch(writes[i], writes[end])) ++end;
    CommitWrites message{writes[i].bot, writes[i].idrel, {}, {}, {}, {}};
    RecoveredBatch batch;
    std::set<std::string> paths;
    for (size_t k = i; k < end; ++k) {
      const JournalWrite& w = writes[k];
      message.lines.push_back(fmt::format("{}: {}", w.tool, w.what));
      if (std::find(message.tools.begin(), message.tools.end(), w.tool) == message.tools.end()) {
        message.tools.push_back(w.tool);
      }
      message.undo_ids.push_back(w.undo_id);
      for (const JournalChange& c : changes[k]) {
        paths.insert(c.path);
        if (!c.has_after) {
          batch.commit.files.insert_or_assign(c.path, std::nullopt);
        } else if (c.after) {
          batch.commit.files.insert_or_assign(c.path, *c.after);
        } else {
          batch.commit.files.erase(c.path);  // no text kept: the file is read when committed
        }
      }
    }
    message.paths.assign(paths.begin(), paths.end());
    batch.commit.paths = message.paths;
    batch.commit.name = writes[i].bot;
    batch.commit.email = slugify(writes[i].bot);
    batch.commit.message = commit_message(message);
    batch.commit.time = writes[end - 1].at;
    batch.commit.offset_minutes = writes[end - 1].offset_min;
    batch.undo_ids = std::move(message.undo_ids);
    out.push_back(std::move(batch));
    i = end;
  }
  return out;
}

}  // namespace

void clear_git_locks(const fs::path& library, IdrelListing* listing) {
  const fs::path repo = history_repo_dir(library);
  for (const char* name : {"index.lock", "HEAD.lock", "config.lock", "packed-refs.lock"}) {
    const fs::path p = repo / name;
    std::error_code ec;
    if (is_not_dir(p)) fs::remove(p, ec);
  }
  remove_matching_files(repo / "refs", [](std::string_view n) { return n.ends_with(".lock"); });
  clear_pack_leftovers(library);
  auto is_temp = [](std::string_view n) { return n.starts_with(".ulvane-") && n.ends_with(".tmp"); };
  const NameTest temp_test = is_temp;
  IdrelListing listed = list_idrel_files(library, &temp_test);
  if (listing != nullptr) *listing = std::move(listed);
  for (const fs::path& dir : {bots_dir(library), ingests_dir(library)}) remove_matching_files(dir, is_temp);
}

std::vector<ChangeState> uncommitted_changes(const fs::path& library, const std::vector<JournalChange>& changes) {
  std::vector<ChangeState> out;
  out.reserve(changes.size());
  for (const JournalChange& c : changes) {
    if (!is_library_rel_path(c.path)) {
      out.push_back({});
      continue;
    }
    auto read = platform::read_file_bytes(join_rel(library, c.path));
    if (!read && !read.error().not_found) {
      // A file that is there but cannot be read is neither state: nothing is written or removed
      // on the strength of a failed read.
      out.push_back({});
      continue;
    }
    const std::optional<std::string> now = read ? std::optional<std::string>(std::move(*read)) : std::nullopt;
    // A recorded text counts only when its presence flag is set and the text is stored.
    const std::optional<std::string> after = c.has_after ? c.after : std::nullopt;
    const std::optional<std::string> before = c.had_before ? c.before : std::nullopt;
    ChangeState s;
    s.matches_after = now ? (after && *after == *now) : !c.has_after;
    s.matches_before = now ? (before && *before == *now) : !c.had_before;
    out.push_back(s);
  }
  return out;
}

bool differs_from_history(History& history, std::string_view path) {
  const std::optional<std::string> disk = disk_bytes(history.library(), path);
  const std::optional<std::string> head = history.history_file_at_head(path);
  return disk != head;
}

Status commit_outside_changes(History& history, const std::vector<std::string>& paths,
                              std::optional<std::string_view> idrel, int64_t time, int32_t offset_minutes) {
  std::vector<std::string> outside;
  for (const std::string& p : paths) {
    if (is_library_rel_path(p) && differs_from_history(history, p)) outside.push_back(p);
  }
  if (outside.empty()) return {};
  const std::string message =
      outside_changes_message(idrel ? std::optional<std::string>(std::string(*idrel)) : std::nullopt, outside);
  auto commit = history.commit_paths(outside, "Ulvane", "ulvane", message, time, offset_minutes);
  if (!commit) return fail(commit.error());
  return {};
}

Status recover_pending(const fs::path& library, History& history, Journal& journal, const CrashHook& crash,
                       const BlobIds* on_disk, TreeListingCache* listings) {
  auto pending = journal.pending_writes();
  if (!pending) return fail(pending.error());
  std::vector<JournalWrite> writes = std::move(*pending);
  const BlobLoad load = [&history](std::string_view id) { return history.history_blob(id); };

  if (!writes.empty()) {
    const JournalWrite& newest = writes.back();
    auto changes = journal.changes_of(newest.undo_id, load);
    if (!changes) return fail(changes.error());
    const std::vector<ChangeState> states = uncommitted_changes(library, *changes);
    bool reached_disk = false;
    for (const ChangeState& s : states) reached_disk = reached_disk || (s.matches_after && !s.matches_before);
    if (reached_disk) {
      for (size_t i = 0; i < changes->size(); ++i) {
        if (states[i].matches_after || !states[i].matches_before) continue;
        if (Status s = finish_change(library, (*changes)[i]); !s) return s;
        crash_point(crash, "recovery:after-finish");
      }
    } else {
      if (Status s = journal.delete_write(newest.undo_id, load); !s) return s;
      writes.pop_back();
    }
  }

  if (Status s = attach_named_writes(history, journal, writes); !s) return s;

  std::vector<std::vector<JournalChange>> changes;
  std::set<std::string> paths;
  for (const JournalWrite& w : writes) {
    auto of = journal.changes_of(w.undo_id, load);
    if (!of) return fail(of.error());
    std::erase_if(*of, [](const JournalChange& c) { return !is_library_rel_path(c.path); });
    for (const JournalChange& c : *of) paths.insert(c.path);
    changes.push_back(std::move(*of));
  }
  auto changed = history.changed_since_head({std::string(kProjectsDir), std::string(kBotsDir)}, on_disk, listings);
  if (!changed) return fail(changed.error());
  paths.insert(changed->begin(), changed->end());

  std::vector<std::string> differing;
  for (const std::string& p : paths) {
    if (differs_from_history(history, p)) differing.push_back(p);
  }

  if (differing.empty()) {
    // The files are in HEAD already, under a commit that names none of the writes.
    if (writes.empty()) return {};
    const std::optional<std::string> head = history.head_commit_id();
    if (!head) return {};
    if (Status s = journal.set_commit_id(undo_ids_of(writes), *head); !s) return s;
    note_recovered(writes.size(), *head);
    return {};
  }

  std::vector<RecoveredBatch> batches = recovered_batches(writes, changes);
  // What the history holds once the batches are in: each file as the last batch that wrote it left
  // it, every other as at HEAD. A file that differs from that was changed outside Ulvane, and is
  // committed on top as such.
  std::map<std::string, std::optional<std::string>, std::less<>> after_batches;
  for (const RecoveredBatch& b : batches) {
    for (const std::string& p : b.commit.paths) {
      if (auto known = b.commit.files.find(p); known != b.commit.files.end()) {
        after_batches.insert_or_assign(p, known->second);
      } else {
        after_batches.insert_or_assign(p, disk_bytes(library, p));
      }
    }
  }
  std::vector<std::string> outside;
  for (const std::string& p : paths) {
    const auto written = after_batches.find(p);
    const std::optional<std::string> committed =
        written != after_batches.end() ? written->second : history.history_file_at_head(p);
    if (disk_bytes(library, p) != committed) outside.push_back(p);
  }

  std::vector<const CommitRequest*> requests;
  for (const RecoveredBatch& b : batches) requests.push_back(&b.commit);
  CommitRequest outside_commit;
  if (!outside.empty()) {
    const DateTime now = SystemClock().now();
    outside_commit = CommitRequest{outside, "Ulvane", "ulvane", outside_changes_message(std::nullopt, outside),
                                   now.unix_seconds, now.offset_seconds / 60, {}};
    requests.push_back(&outside_commit);
  }
  auto commits = commit_all_in_pack(history, requests, crash);
  if (!commits) return fail(commits.error());
  crash_point(crash, "recovery:after-commit");
  for (size_t i = 0; i < batches.size(); ++i) {
    if (Status s = journal.set_commit_id(batches[i].undo_ids, (*commits)[i]); !s) return s;
    note_recovered(batches[i].undo_ids.size(), (*commits)[i]);
  }
  if (!outside.empty()) note_outside_changes(outside.size(), commits->back());
  return {};
}

}  // namespace ulvane
