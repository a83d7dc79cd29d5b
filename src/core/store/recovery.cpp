#include "core/store/recovery.hpp"

#include <cstdio>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/base/atomic_write.hpp"
#include "core/base/clock.hpp"
#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/commit_message.hpp"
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

// With no journal write left to recover, there was no unclean stop to speak of: what is committed
// is only files changed outside Ulvane.
std::string recovery_message(const std::vector<JournalWrite>& writes, const std::vector<std::string>& paths) {
  if (writes.empty()) return outside_changes_message(std::nullopt, paths);
  std::optional<std::string> single;
  bool mixed = false;
  for (const JournalWrite& w : writes) {
    if (!w.idrel) continue;
    if (single && *single != *w.idrel) mixed = true;
    if (!single) single = *w.idrel;
  }
  const std::string idrel = (single && !mixed) ? one_line(*single) : "-";
  std::string lines, ids, joined_paths;
  for (size_t i = 0; i < writes.size(); ++i) {
    if (i > 0) {
      lines += '\n';
      ids += ", ";
    }
    // Names from outside are folded to one line so none can pose as a trailer.
    lines += fmt::format("- {} \u00b7 {}: {}", one_line(writes[i].bot), one_line(writes[i].tool), one_line(writes[i].what));
    ids += writes[i].undo_id;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) joined_paths += ", ";
    joined_paths += paths[i];
  }
  return fmt::format(
      "recovery {}: {} uncommitted write(s) after an unclean stop\n\n{}\n\nBot: Ulvane\nIdrel: {}\nTool: recovery\n"
      "Paths: {}\nUndo-Ids: {}\n",
      idrel, writes.size(), lines, idrel, joined_paths, ids);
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

// A roll-up's write gets a commit of its own with the message its one-write batch would have had, so
// expansion finds exactly its changes; when HEAD already holds them (the commit was made, its id not
// yet stored) HEAD is recorded. The roll-up writes leave `writes`; the rest are recovered as before.
Status commit_rollups_alone(History& history, Journal& journal, std::vector<JournalWrite>& writes,
                            const CrashHook& crash) {
  const std::string_view rollup_tool = tool_def(ToolId::idrel_compress).name;
  for (auto it = writes.begin(); it != writes.end();) {
    if (it->tool != rollup_tool) {
      ++it;
      continue;
    }
    auto changes = journal.changes_of(it->undo_id);
    if (!changes) return fail(changes.error());
    std::vector<std::string> paths;
    bool differs = false;
    for (const JournalChange& c : *changes) {
      if (!is_library_rel_path(c.path)) continue;
      paths.push_back(c.path);
      differs = differs || differs_from_history(history, c.path);
    }
    std::optional<std::string> commit;
    if (differs) {
      CommitWrites message{it->bot, it->idrel, {fmt::format("{}: {}", it->tool, it->what)}, {it->tool}, paths,
                           {it->undo_id}};
      auto made = history.commit_paths(paths, it->bot, slugify(it->bot), commit_message(message), it->at,
                                       it->offset_min);
      if (!made) return fail(made.error());
      crash_point(crash, "recovery:after-commit");
      commit = std::move(*made);
    } else {
      commit = history.head_commit_id();
    }
    if (commit) {
      if (Status s = journal.set_commit_id({it->undo_id}, *commit); !s) return s;
      note_recovered(1, *commit);
    }
    it = writes.erase(it);
  }
  return {};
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

  if (!writes.empty()) {
    const JournalWrite& newest = writes.back();
    auto changes = journal.changes_of(newest.undo_id);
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
      if (Status s = journal.delete_write(newest.undo_id); !s) return s;
      writes.pop_back();
    }
  }

  if (Status s = commit_rollups_alone(history, journal, writes, crash); !s) return s;

  std::set<std::string> paths;
  for (const JournalWrite& w : writes) {
    auto changes = journal.changes_of(w.undo_id);
    if (!changes) return fail(changes.error());
    for (const JournalChange& c : *changes) {
      if (is_library_rel_path(c.path)) paths.insert(c.path);
    }
  }
  auto changed = history.changed_since_head({std::string(kProjectsDir), std::string(kBotsDir)}, on_disk, listings);
  if (!changed) return fail(changed.error());
  paths.insert(changed->begin(), changed->end());

  std::vector<std::string> differing;
  for (const std::string& p : paths) {
    if (differs_from_history(history, p)) differing.push_back(p);
  }

  if (differing.empty()) {
    if (writes.empty()) return {};
    const std::optional<std::string> head = history.head_commit_id();
    if (!head) return {};
    if (Status s = journal.set_commit_id(undo_ids_of(writes), *head); !s) return s;
    note_recovered(writes.size(), *head);
    return {};
  }

  const DateTime now = SystemClock().now();
  auto commit = history.commit_paths(differing, "Ulvane", "ulvane", recovery_message(writes, differing),
                                     now.unix_seconds, now.offset_seconds / 60);
  if (!commit) return fail(commit.error());
  crash_point(crash, "recovery:after-commit");
  if (Status s = journal.set_commit_id(undo_ids_of(writes), *commit); !s) return s;
  note_recovered(writes.size(), *commit);
  return {};
}

}  // namespace ulvane
