#include "core/ops/undo.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/formats/frontmatter.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/split_idrel_path.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/history_batch.hpp"
#include "core/library/pending_writes.hpp"
#include "core/ops/edits.hpp"
#include "core/store/undo_merge.hpp"
#include "platform/empty_folders.hpp"

namespace ulvane {

namespace {

constexpr std::size_t kLabelChars = 80;

struct TargetFile {
  std::string path;  // Library-relative
  std::optional<std::string> before;
  std::optional<std::string> after;
};

struct Target {
  std::vector<TargetFile> files;
  std::string label;
  std::optional<std::string> idrel;
  std::optional<std::string> undoes;  // what the journaled change itself undid
  bool journaled = false;
};

CoreError missing_copy(std::string_view path, std::string_view id) {
  return CoreError::internal(fmt::format("The saved copy of {} for {} is missing from history.", path, id));
}

// One side of a journaled file: its bytes in the row, else the compacted blob in the history.
Result<std::optional<std::string>> journaled_side(History& history, bool present,
                                                  const std::optional<std::string>& bytes,
                                                  const std::optional<std::string>& oid, std::string_view path,
                                                  std::string_view id) {
  if (!present) return std::optional<std::string>();
  if (bytes) return bytes;
  if (oid) {
    if (auto blob = history.history_blob(*oid)) return blob;
  }
  return fail(missing_copy(path, id));
}

Result<Target> journal_target(Engine& engine, const JournalWrite& row) {
  History& history = *engine.history;
  auto changes = engine.journal->changes_of(row.undo_id, [&history](std::string_view id) { return history.history_blob(id); });
  if (!changes) return fail(changes.error());
  Target t;
  t.journaled = true;
  t.label = fmt::format("{} by {}: {}", row.tool, row.bot, row.what);
  t.idrel = row.idrel;
  t.undoes = row.undoes;
  for (const JournalChange& c : *changes) {
    auto before = journaled_side(*engine.history, c.had_before, c.before, c.before_oid, c.path, row.undo_id);
    if (!before) return fail(before.error());
    auto after = journaled_side(*engine.history, c.has_after, c.after, c.after_oid, c.path, row.undo_id);
    if (!after) return fail(after.error());
    t.files.push_back(TargetFile{c.path, std::move(*before), std::move(*after)});
  }
  return t;
}

Result<Target> commit_target(Engine& engine, std::string_view id) {
  auto change = engine.history->history_content(id);
  if (!change) return fail(change.error());
  Target t;
  t.label = change->summary;
  if (auto idrel = commit_trailer(change->message, "Idrel"); idrel && *idrel != "-") t.idrel = std::move(*idrel);
  for (HistoryFileChange& f : change->files) {
    t.files.push_back(TargetFile{std::move(f.path), std::move(f.before), std::move(f.after)});
  }
  return t;
}

// The path as the person knows it: inside its Idrel when it is an Idrel file.
std::string place_of(std::string_view path) {
  auto parts = split_idrel_path(path);
  if (parts && !parts->folder.empty()) return std::string(parts->inner);
  return std::string(path);
}

CoreError conflict_refusal(std::string_view id, std::string_view label, std::string_view path) {
  return CoreError::refused(fmt::format(
      "Can't undo {} ({}): {} was changed by a later write in the same place. Nothing was written. Undo that "
      "newer change first (see idrel_history), or edit the text by hand.",
      id, clip_chars(label, kLabelChars), place_of(path)));
}

// The Idrel folder of an idrel.md, none for every other file.
std::optional<std::string_view> idrel_md_folder(std::string_view path) {
  auto parts = split_idrel_path(path);
  if (parts && !parts->folder.empty() && parts->inner == kIdrelMd) return parts->folder;
  return std::nullopt;
}

// idrel.md's stamps move with every write to it, so any two writes in different minutes would meet
// on those lines. The file is taken back by what it says: both sides carry the stamps it has now
// (where it has lost one, the write's own), and the undo stamps the result afresh.
TargetFile without_stamp_changes(const TargetFile& f, std::string_view current) {
  TargetFile out = f;
  if (out.before) out.before = with_stamps_of(with_stamps_of(*f.before, f.after.value_or("")), current);
  if (out.after) out.after = with_stamps_of(*f.after, current);
  return out;
}

// The folders a change made, taken back with the files it made in them. The change's write made a
// folder just before the first file it put there, so such a folder is no older than the earliest
// file the write left, give or take the coarse grain of file times; an older folder was there
// before and stays, and a folder with anything in it always stays. Where the file system keeps no
// birth times, every folder stays.
class MadeFolders {
 public:
  // A file that is as the change left it; `made` when the change made it and the undo deletes it.
  void note(const Engine& engine, std::string_view path, bool made) {
    auto file = join_library_path(engine.root(), path);
    if (!file) return;
    if (auto born = platform::birth_time_ns(*file)) write_began_ = std::min(write_began_.value_or(*born), *born);
    if (made) made_.emplace_back(path);
  }

  // Once the undo has deleted the files: each emptied folder the write made, up to and with the
  // Idrel's own folder.
  void remove_emptied(const Engine& engine) const {
    if (!write_began_) return;
    for (std::string_view path : made_) {
      auto parts = split_idrel_path(path);
      if (!parts || parts->folder.empty()) continue;
      const std::size_t idrel_len = path.size() - parts->inner.size() - 1;  // "projects/<folder>"
      for (std::string_view rel = path.substr(0, path.rfind('/')); rel.size() >= idrel_len;
           rel = rel.substr(0, rel.rfind('/'))) {
        auto folder = join_library_path(engine.root(), rel);
        if (!folder) break;
        const std::optional<std::int64_t> born = platform::birth_time_ns(*folder);
        if (!born || *born < *write_began_ - kTimeGrainNs || !platform::remove_empty_folder(*folder)) break;
      }
    }
  }

 private:
  static constexpr std::int64_t kTimeGrainNs = 1'000'000'000;
  std::optional<std::int64_t> write_began_;
  std::vector<std::string> made_;
};

enum class Decision { restore, skip, merged, conflict };

// What taking one file back needs, given its bytes now (none: not there).
Decision decide(const TargetFile& f, const std::optional<std::string>& current, std::string& merged) {
  if (!current) {
    if (!f.after) return Decision::restore;
    if (!f.before) return Decision::skip;
    return Decision::conflict;
  }
  if (f.after && *current == *f.after) return Decision::restore;
  if (!f.before) return Decision::conflict;
  if (*current == *f.before) return Decision::skip;
  if (!f.after) return Decision::conflict;
  if (!is_valid_utf8(*f.before) || !is_valid_utf8(*f.after) || !is_valid_utf8(*current)) return Decision::conflict;
  auto text = merge_undo(*f.before, *f.after, *current);
  if (!text) return Decision::conflict;
  merged = std::move(*text);
  return Decision::merged;
}

// Marks the target undone by the new write and puts the change it had undone back in force.
Status record_chain(Engine& engine, const Target& target, std::string_view id, std::string_view new_id) {
  if (!engine.journal || !target.journaled) return {};
  if (auto ok = engine.journal->mark_undone(id, new_id); !ok) return ok;
  if (target.undoes) return engine.journal->mark_undone(*target.undoes, std::nullopt);
  return {};
}

}  // namespace

Result<Json> undo(Engine& engine, std::string_view bot, std::string_view undo_id) {
  if (const auto& ro = engine.library->read_only) return fail(CoreError::locked(*ro));
  if (auto ok = commit_pending(engine); !ok) return fail(ok.error());
  const std::string id(trim_white_space(undo_id));
  if (auto history = engine_history(engine); !history) return fail(history.error());

  std::optional<Target> target;
  if (engine.journal) {
    auto row = engine.journal->write_by_undo_id(id);
    if (!row) return fail(row.error());
    if (*row) {
      if ((*row)->undone_by) {
        return fail(CoreError::refused(
            fmt::format("{} was already undone (by {}). Nothing was written.", id, *(*row)->undone_by)));
      }
      auto t = journal_target(engine, **row);
      if (!t) return fail(t.error());
      target = std::move(*t);
    }
  }
  if (!target) {
    auto t = commit_target(engine, id);
    if (!t) return fail(t.error());
    target = std::move(*t);
  }

  PendingWrites pending;
  Json paths = Json::array();
  std::vector<std::string_view> stamped;  // the Idrel folders whose idrel.md the change touched
  MadeFolders made_folders;
  for (const TargetFile& target_file : target->files) {
    paths.push_back(target_file.path);
    auto current = read_library_bytes(engine, target_file.path);
    if (!current) return fail(current.error());
    const std::optional<std::string_view> folder = idrel_md_folder(target_file.path);
    if (folder) stamped.push_back(*folder);
    const TargetFile f = folder && *current ? without_stamp_changes(target_file, **current) : target_file;
    std::string merged;
    switch (decide(f, *current, merged)) {
      case Decision::restore:
        if (*current) made_folders.note(engine, f.path, !f.before);
        if (!f.before) {
          stage_delete(pending, f.path);
        } else if (*current != f.before) {  // equal only where the change moved nothing but stamps
          stage_text(pending, f.path, *f.before);
        }
        break;
      case Decision::merged: stage_text(pending, f.path, std::move(merged)); break;
      case Decision::skip: break;
      case Decision::conflict: return fail(conflict_refusal(id, target->label, f.path));
    }
  }
  // Stamps alone are nothing to undo; once the undo changes something, it stamps as any writer does.
  if (!pending.entries.empty()) {
    for (std::string_view folder : stamped) {
      if (auto ok = touch_idrel_md(engine, pending, std::string(folder), bot); !ok) return fail(ok.error());
    }
  }

  const std::string what = fmt::format("undo {} ({})", id, clip_chars(target->label, kLabelChars));
  std::optional<std::string_view> idrel;
  if (target->idrel) idrel = *target->idrel;
  auto written = guarded_write(engine, std::move(pending), bot, "undo", idrel, what, id);
  if (!written) return fail(written.error());
  if (!*written) {
    return fail(CoreError::refused(
        fmt::format("{} has nothing left to undo: its changes are already gone. Nothing was written.", id)));
  }
  const std::string& new_id = **written;
  made_folders.remove_emptied(engine);

  // The new write exists from here on: a failure below is reported beside it, never instead of it.
  std::optional<std::string> warning;
  if (auto ok = record_chain(engine, *target, id, new_id); !ok) warning = core_error_display(ok.error());
  if (auto ok = commit_pending(engine); !ok && !warning) warning = core_error_display(ok.error());
  emit_event(engine, EventKind::write, bot, idrel, "undo", fmt::format("undo {}", id));

  Json reply = Json::object();
  reply["ok"] = true;
  reply["idrel"] = target->idrel ? Json(*target->idrel) : Json(nullptr);
  reply["undid"] = id;
  reply["undo_id"] = new_id;
  reply["paths"] = std::move(paths);
  if (warning) reply["warning"] = *warning;
  return reply;
}

}  // namespace ulvane
