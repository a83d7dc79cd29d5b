/*
 * Takes a connect back out of a tool's configuration file. undo_connect settles the path and
 * repeats undo_round, which reads the file, compares its hash with the last connect record and
 * then deletes the file, restores the backup or cuts out the entry. Shortly before a change,
 * still_as_planned checks the file again; if it moved on, the round ends with no outcome and the
 * next one starts from a fresh read. Log records are written after the file, so a record describes
 * a change already made.
 */
#include "connect/connect_undo.hpp"

#include "connect/backups.hpp"
#include "connect/config_file.hpp"
#include "connect/connect_log.hpp"
#include "connect/connect_plan.hpp"
#include "core/base/json_text.hpp"
#include "platform/file_read.hpp"

namespace ulvane::connect {

namespace {

Json undo_record(ToolId tool, const fs::path& file, std::string_view mode, std::string_view pre, std::string_view post) {
  return {{"action", "undo"}, {"mode", mode}, {"target", tool_id_name(tool)},
          {"file", path_text(file)}, {"pre_hash", pre}, {"post_hash", post}};
}

// Gives the text without the entry, or none when there was no entry to take out. An edited text
// must pass safety_check against the original before a caller gets to write it.
std::expected<std::optional<std::string>, ConnectError> without_entry(const fs::path& file, std::string_view text) {
  auto removed = remove_member(text, kServersKey, kEntryKey);
  if (!removed) {
    return std::unexpected(ConnectError::unreadable(file, "the file isn't valid JSON (" + removed.error().display() + ")"));
  }
  if (*removed) {
    if (auto safe = safety_check(text, **removed, std::nullopt); !safe) return std::unexpected(safe.error());
  }
  return std::move(*removed);
}

// One round; none when the file changed under it and the round must start again.
std::expected<std::optional<UndoOutcome>, ConnectError> undo_round(ToolId tool, const fs::path& file,
                                                                   const fs::path& library, const ConnectHooks& hooks) {
  auto bytes = read_config(file);
  if (!bytes) return std::unexpected(bytes.error());
  const std::optional<std::string>& current = *bytes;
  UndoOutcome out{file, content_hash(current), {}, std::nullopt, UndoMode::Nothing};
  const Clock& clock = hooks.clock_or_system();

  // A post_hash equal to the hash of the bytes just read means the file is still what that connect
  // left. With no such match, control drops to the entry removal further down.
  if (auto record = last_connect_record(library, file);
      record && (*record)["post_hash"].is_string() && (*record)["post_hash"] == out.pre_hash) {
    const std::string old = (*record)["pre_hash"].is_string() ? (*record)["pre_hash"].get<std::string>() : "";
    if ((*record)["created"] == true) {
      if (current) {
        auto same = still_as_planned(file, current, hooks);
        if (!same) return std::unexpected(same.error());
        if (!*same) return std::optional<UndoOutcome>();
        std::error_code ec;
        // fs::remove gives false without an error code for a file that is already gone, and that
        // counts as done.
        if (!fs::remove(file, ec) && ec) return std::unexpected(connect_disk_error(ec));
      }
      if (auto logged = append_connect_log(library, undo_record(tool, file, "restored", out.pre_hash, kMissingHash), clock);
          !logged) {
        return std::unexpected(logged.error());
      }
      out.post_hash = kMissingHash;
      out.mode = UndoMode::Restored;
      return std::optional(out);
    }
    // A record without an acceptable backup name, a backup that can't be read and one whose hash
    // differs from the record's pre_hash all fall through to the entry removal.
    const Json& named = (*record)["backup"];
    if (named.is_string() && is_backup_of(fs::path(named.get<std::string>()), file)) {
      const fs::path backup(named.get<std::string>());
      auto saved = platform::read_file_bytes(backup);
      if (saved && content_hash(std::string_view(*saved)) == old) {
        auto same = still_as_planned(file, current, hooks);
        if (!same) return std::unexpected(same.error());
        if (!*same) return std::optional<UndoOutcome>();
        if (auto written = write_config(file, *saved); !written) return std::unexpected(written.error());
        Json restored = undo_record(tool, file, "restored", out.pre_hash, old);
        restored["backup"] = path_text(backup);
        if (auto logged = append_connect_log(library, std::move(restored), clock); !logged) {
          return std::unexpected(logged.error());
        }
        out.backup = backup;
        out.mode = UndoMode::Restored;
        out.post_hash = old;
        // After two connects, A to B and then B to C, undoing C brings back B, which the first
        // connect wrote and which may still hold the entry. It is then cut out too, and post_hash
        // must name that last content.
        if (produced_by_connect(read_connect_log(library), file, old)) {
          auto removed = remove_entry_after_restore(tool, file, library, *saved, hooks);
          if (!removed) return std::unexpected(removed.error());
          if (*removed) out.post_hash = **removed;
        }
        return std::optional(out);
      }
    }
  }

  // Until a change is written, the outcome is Nothing with equal hashes; a missing file or one
  // without the entry returns just that.
  out.post_hash = out.pre_hash;
  if (!current) return std::optional(out);
  // remove_member parses with parse_jsonc, which doesn't check the encoding, so it is checked
  // here.
  if (!is_valid_utf8(*current)) return std::unexpected(ConnectError::unreadable(file, "it isn't UTF-8 text"));
  auto removed = without_entry(file, *current);
  if (!removed) return std::unexpected(removed.error());
  if (!*removed) return std::optional(out);
  auto backup = make_backup(file, *current, clock);
  if (!backup) return std::unexpected(backup.error());
  auto same = still_as_planned(file, current, hooks);
  // The backup made above belongs to an edit that won't take place. It is deleted, or each
  // repeated round would leave another one behind; a failure to delete it doesn't hide the real
  // result.
  if (!same || !*same) {
    std::error_code ec;
    fs::remove(*backup, ec);
    if (!same) return std::unexpected(same.error());
    return std::optional<UndoOutcome>();
  }
  if (auto written = write_config(file, **removed); !written) return std::unexpected(written.error());
  prune_backups(file);
  out.post_hash = content_hash(std::string_view(**removed));
  Json record = undo_record(tool, file, "removed-entry", out.pre_hash, out.post_hash);
  record["backup"] = path_text(*backup);
  if (auto logged = append_connect_log(library, std::move(record), clock); !logged) return std::unexpected(logged.error());
  // Moved only now, because the log record above still needed the path.
  out.backup = std::move(*backup);
  out.mode = UndoMode::RemovedEntry;
  return std::optional(out);
}

}  // namespace

std::expected<std::optional<std::string>, ConnectError> remove_entry_after_restore(
    ToolId tool, const fs::path& file, const fs::path& library, const std::string& restored, const ConnectHooks& hooks) {
  // Text that can't be searched for the entry isn't an error here: the restore stands as it is.
  if (!is_valid_utf8(restored)) return std::optional<std::string>();
  auto removed = without_entry(file, restored);
  if (!removed || !*removed) return removed;
  // The restore is done and logged; a file that moved on since is left as it now is.
  auto same = still_as_planned(file, restored, hooks);
  if (!same) return std::unexpected(same.error());
  if (!*same) return std::optional<std::string>();
  if (auto written = write_config(file, **removed); !written) return std::unexpected(written.error());
  const std::string hash = content_hash(std::string_view(**removed));
  // Its pre_hash equals the post_hash of the "restored" record before it, so the two records of
  // one undo form a chain.
  Json record = undo_record(tool, file, "removed-entry", content_hash(std::string_view(restored)), hash);
  record["after_restore"] = true;
  if (auto logged = append_connect_log(library, std::move(record), hooks.clock_or_system()); !logged) {
    return std::unexpected(logged.error());
  }
  return std::optional<std::string>(hash);
}

std::expected<UndoOutcome, ConnectError> undo_connect(ToolId tool, const Profile& profile, const fs::path& library,
                                                      const ConnectHooks& hooks) {
  const fs::path file = config_path(tool, profile);
  for (const fs::path* p : {&file, &library}) {
    if (auto ok = require_utf8_path(*p); !ok) return std::unexpected(ok.error());
  }
  // Only a file that changed during a round leads to another one; an error or an outcome, Nothing
  // included, ends the loop at once.
  for (int round = 0; round < kEditRounds; ++round) {
    auto done = undo_round(tool, file, library, hooks);
    if (!done) return std::unexpected(done.error());
    if (*done) return std::move(**done);
  }
  return std::unexpected(kept_changing(file));
}

}  // namespace ulvane::connect
