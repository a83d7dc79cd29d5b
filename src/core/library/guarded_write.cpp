#include "core/library/guarded_write.hpp"

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "core/base/atomic_write.hpp"
#include "core/base/json_text.hpp"
#include "core/base/text.hpp"
#include "core/formats/frontmatter.hpp"
#include "core/formats/idrel_path.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "core/formats/split_idrel_path.hpp"
#include "core/formats/task_board.hpp"
#include "core/library/history_batch.hpp"
#include "core/store/file_change.hpp"

namespace ulvane {

namespace fs = std::filesystem;

namespace {

struct Target {
  FileChange change;
  fs::path file;
  platform::OwnedFd old_file;  // the file as read in step 2, while it is there
};

// Step 4.1: the content checks of one new Markdown text.
Status check_markdown(const FileChange& c) {
  const std::string& text = *c.after;
  if (!is_valid_utf8(text)) return fail(CoreError::invalid(fmt::format("{} would not be valid UTF-8 text.", c.path)));
  auto frontmatter = parse_frontmatter(text);
  if (!frontmatter) {
    return fail(CoreError::refused(
        fmt::format("That write would break the frontmatter of {}: {}", c.path, frontmatter.error().message)));
  }
  if (auto parts = split_idrel_path(c.path)) {
    if (parts->inner == kTasksMd) {
      if (auto board = parse_tasks(text); !board) return fail(board.error());
    } else if (parts->inner == kIdrelMd && !frontmatter->has_value()) {
      return fail(CoreError::refused("idrel.md must keep its frontmatter block."));
    }
  }
  return {};
}

Status check_change(const Engine& engine, const Target& t) {
  if (t.change.after && is_markdown_path(t.change.path)) {
    if (auto ok = check_markdown(t.change); !ok) return ok;
  }
  return check_inside_idrel(engine.root(), t.file);
}

Status apply_change(const Engine& engine, const Target& t) {
  if (auto fault = engine.injected_fault("file", t.change.path)) return fail(*fault);
  if (t.change.after) return atomic_write(t.file, *t.change.after);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(t.file, ec))) return {};
  if (!fs::remove(t.file, ec) && ec) return fail(disk_error(fmt::format("{} at path {}", ec.message(), t.change.path)));
  return {};
}

// Puts the first `count` targets back as they were, newest first; errors are ignored because the
// caller already has the error that matters.
void restore_files(const std::vector<Target>& targets, std::size_t count) {
  for (std::size_t i = count; i-- > 0;) {
    const Target& t = targets[i];
    if (t.change.before) {
      (void)atomic_write(t.file, *t.change.before);
    } else {
      std::error_code ec;
      fs::remove(t.file, ec);
    }
  }
}

// The index paths of a change: its Idrel folder and inner path, when the file is indexed at all.
std::optional<IdrelPathParts> indexed_parts(const FileChange& c) {
  auto parts = split_idrel_path(c.path);
  if (!parts || !is_markdown_path(parts->inner) || parts->inner.starts_with("archive/")) return std::nullopt;
  return parts;
}

// `checked`: the text passed the UTF-8 check of step 4 (every new Markdown text does); only an old
// text may need repair.
Status reindex_text(Engine& engine, const IdrelPathParts& parts, const std::optional<std::string>& bytes,
                    bool checked) {
  if (!bytes) return engine.index->reindex_file(parts.folder, parts.inner, "");
  if (checked || is_valid_utf8(*bytes)) return engine.index->reindex_file(parts.folder, parts.inner, *bytes);
  return engine.index->reindex_file(parts.folder, parts.inner, sanitize_utf8(*bytes));
}

// Step 10. On a failure the entries already brought up to date go back to the old texts, so the
// index matches the files once the caller has rolled them back.
Status reindex_changes(Engine& engine, const std::vector<Target>& targets) {
  if (!engine.index) return {};
  std::vector<std::size_t> done;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const FileChange& c = targets[i].change;
    auto parts = indexed_parts(c);
    if (!parts) continue;
    Status st = [&]() -> Status {
      if (auto fault = engine.injected_fault("index", c.path)) return fail(*fault);
      return reindex_text(engine, *parts, c.after, true);
    }();
    if (!st) {
      for (std::size_t k : done) {
        (void)reindex_text(engine, *indexed_parts(targets[k].change), targets[k].change.before, false);
      }
      return st;
    }
    done.push_back(i);
  }
  return {};
}

// The batch keeps each new text (moved, not copied: the write is done with it) so that its commit
// need not read the file again.
void join_batch(Engine& engine, std::vector<Target>& targets, std::string_view bot, std::string_view tool,
                std::optional<std::string_view> idrel, const std::string& undo_id, const std::string& what) {
  MonoTime now = engine.monotonic_now();
  HistoryBatch& b = start_history_batch(engine, bot, idrel, now);
  b.last_write = now;
  b.undo_ids.push_back(undo_id);
  for (Target& t : targets) {
    b.paths.insert(t.change.path);
    const auto stamp = t.change.after ? platform::file_stamp(t.file) : std::nullopt;
    if (stamp) {
      b.written.insert_or_assign(t.change.path, HistoryBatch::Written{std::move(*t.change.after), *stamp});
    } else {
      b.written.erase(t.change.path);
    }
  }
  b.lines.push_back(fmt::format("{}: {}", tool, what));
  if (std::find(b.tools.begin(), b.tools.end(), tool) == b.tools.end()) b.tools.emplace_back(tool);
}

// The old files stay open until the answer is out; see Engine::replaced_files.
void hold_replaced_files(Engine& engine, std::vector<Target>& targets) {
  for (Target& t : targets) {
    if (!t.old_file.valid()) continue;
    if (engine.replaced_files.size() >= kHeldReplacedFiles) engine.replaced_files.clear();
    engine.replaced_files.push_back(std::move(t.old_file));
  }
}

}  // namespace

Status settle_index(Engine& engine) {
  if (!engine.index) return {};
  Status settled = engine.index->settle_writes();
  auto stale = engine.index->take_stale_files();
  if (stale.empty()) return settled;
  for (const auto& [folder, inner] : stale) {
    auto bytes = read_library_bytes(engine, idrel_file_path(folder, inner));
    // An unreadable file keeps its old rows; the next open reads it again.
    if (!bytes) continue;
    (void)reindex_text(engine, IdrelPathParts{folder, inner}, *bytes, false);
  }
  // Still failing: the files stay named, and the next settle tries again.
  return engine.index->settle_writes();
}

Result<std::optional<std::string>> guarded_write(Engine& engine, PendingWrites changes, std::string_view bot,
                                                 std::string_view tool, std::optional<std::string_view> idrel,
                                                 std::string_view what, std::optional<std::string_view> undoes) {
  // 1. A read-only process refuses every write, even one that would change nothing.
  if (engine.library->read_only) return fail(CoreError::locked(*engine.library->read_only));

  // 2. The real changes. Only a file that is really not there counts as new: any other read failure
  //    stops the write, so a rollback or an undo can never delete a file it failed to read.
  std::vector<Target> targets;
  for (auto& [path, after] : changes.entries) {
    auto file = join_library_path(engine.root(), path);
    if (!file) return fail(file.error());
    platform::OwnedFd old_file;
    auto before = read_library_bytes(engine, path, old_file);
    if (!before) return fail(before.error());
    if (after ? (*before && **before == *after) : !*before) continue;
    targets.push_back(
        Target{FileChange{path, std::move(*before), std::move(after)}, std::move(*file), std::move(old_file)});
  }

  // 3. Nothing to do.
  if (targets.empty()) return std::optional<std::string>();
  // A new or changed idrel.md may give a name another Idrel than the call resolved it to before.
  if (engine.call_idrels) {
    for (const Target& t : targets) {
      if (auto parts = split_idrel_path(t.change.path); parts && parts->inner == kIdrelMd) engine.call_idrels->clear();
    }
  }

  // 4. Checks, each change completely before the next.
  for (const Target& t : targets) {
    if (auto ok = check_change(engine, t); !ok) return fail(ok.error());
  }

  // 5. A batch this write cannot join is closed first (committed after the answer, with others).
  if (batch_blocks_write(engine, bot, idrel, engine.monotonic_now())) {
    if (auto ok = close_pending(engine); !ok) return fail(ok.error());
  }

  // 6. Undo id and journal record.
  DateTime now = engine.library->clock->now();
  engine.write_counter += 1;
  std::string undo_id = new_undo_id(engine.write_counter);
  std::string clipped = clip_chars(one_line(what), 120);
  JournalWrite record;
  record.undo_id = undo_id;
  record.bot = std::string(bot);
  if (idrel) record.idrel = std::string(*idrel);
  record.tool = std::string(tool);
  record.what = clipped;
  record.at = now.unix_seconds;
  record.offset_min = now.offset_seconds / 60;
  if (undoes) record.undoes = std::string(*undoes);

  // 7. Journal, before any file changes.
  if (!engine.journal) return fail(CoreError::internal("Undo journal is not open."));
  if (auto fault = engine.injected_fault("journal", "")) return fail(*fault);
  {
    // The texts move to the journal's list and back: a large file is never copied for its record.
    std::vector<FileChange> file_changes;
    file_changes.reserve(targets.size());
    for (Target& t : targets) file_changes.push_back(std::move(t.change));
    Status recorded = engine.journal->record_write(record, file_changes);
    for (std::size_t i = 0; i < targets.size(); ++i) targets[i].change = std::move(file_changes[i]);
    if (!recorded) return fail(recorded.error());
  }
  crash_point(engine.options.crash, "write:after-journal");

  auto roll_back = [&](std::size_t files_done, const CoreError& error) -> Result<std::optional<std::string>> {
    restore_files(targets, files_done);
    (void)engine.journal->delete_write(undo_id);
    return fail(error);
  };

  // 8 and 9. Files in path order; a failure restores the files already written.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (auto ok = apply_change(engine, targets[i]); !ok) return roll_back(i, ok.error());
    crash_point(engine.options.crash, "write:after-file");
  }

  // 10. Index. A failure undoes the whole write like a failed file, so the error is true and a retry
  //     does not apply the change twice.
  if (auto ok = reindex_changes(engine, targets); !ok) return roll_back(targets.size(), ok.error());
  crash_point(engine.options.crash, "write:after-index");

  // 11. Join the history batch. Without a history nothing is batched: the write stays uncommitted in
  //     the journal and the recovery at the next open commits it.
  if (has_history(engine)) join_batch(engine, targets, bot, tool, idrel, undo_id, clipped);
  hold_replaced_files(engine, targets);

  // 12.
  return std::optional<std::string>(std::move(undo_id));
}

}  // namespace ulvane
