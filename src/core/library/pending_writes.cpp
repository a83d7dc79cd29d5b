/*
 * Lays a call's staged texts and deletions over the files on disk. The pending reads look in the
 * staged entries first and go to the disk only for a path that has none. Their results have three
 * states: an error, an empty optional for a file that is absent or staged for deletion, and a
 * text, which may itself be empty. Nothing here writes to the disk; staging only changes the
 * overlay.
 */
#include "core/library/pending_writes.hpp"

#include <fmt/format.h>

#include "core/base/json_text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/engine.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

void stage_text(PendingWrites& pending, std::string_view path, std::string text) {
  // The last staging of a path wins, so a text staged after a deletion brings the file back. An
  // empty text is still an engaged optional and so stays distinct from a deletion.
  pending.entries.insert_or_assign(std::string(path), std::optional<std::string>(std::move(text)));
}

void stage_delete(PendingWrites& pending, std::string_view path) {
  pending.entries.insert_or_assign(std::string(path), std::optional<std::string>());
}

CoreError not_utf8_error(std::string_view path) {
  return CoreError::invalid(
      fmt::format("{} is not valid UTF-8 text. Nothing was written. Fix or restore the file and retry.", path));
}

CoreError not_utf8_read_error(std::string_view path) {
  return CoreError::invalid(fmt::format("{} is not valid UTF-8 text. Fix or restore the file and retry.", path));
}

Result<std::optional<std::string>> read_library_bytes(const Engine& engine, std::string_view path) {
  platform::OwnedFd closed_on_return;
  return read_library_bytes(engine, path, closed_on_return);
}

Result<std::optional<std::string>> read_library_bytes(const Engine& engine, std::string_view path,
                                                      platform::OwnedFd& kept) {
  auto target = join_library_path(engine.root(), path);
  if (!target) return fail(target.error());
  auto bytes = platform::read_file_bytes(*target, kept);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().not_found) return std::optional<std::string>();
  return fail(disk_error(fmt::format("{} at path {}", bytes.error().text, path)));
}

namespace {

// Shared body of the two checked reads, which differ only in the error that `not_utf8` builds.
// Invalid UTF-8 in a staged text is repaired in the returned copy, while the same bytes on disk
// are refused.
Result<std::optional<std::string>> read_pending_text(const PendingWrites& pending, const Engine& engine,
                                                     std::string_view path, CoreError (*not_utf8)(std::string_view)) {
  if (auto it = pending.entries.find(path); it != pending.entries.end()) {
    if (!it->second) return std::optional<std::string>();
    return std::optional<std::string>(sanitize_utf8(*it->second));
  }
  auto bytes = read_library_bytes(engine, path);
  if (!bytes) return fail(bytes.error());
  // A missing file is an empty optional here and skips the test, so it passes through as none and
  // not as an error.
  if (*bytes && !is_valid_utf8(**bytes)) return fail(not_utf8(path));
  return bytes;
}

}  // namespace

Result<std::optional<std::string>> read_pending_checked(const PendingWrites& pending, const Engine& engine,
                                                        std::string_view path) {
  return read_pending_text(pending, engine, path, not_utf8_error);
}

Result<std::optional<std::string>> read_pending_for_reading(const PendingWrites& pending, const Engine& engine,
                                                            std::string_view path) {
  return read_pending_text(pending, engine, path, not_utf8_read_error);
}

// The entry stays in the map after its text is moved out, so a caller that gives up before staging
// the path again must not hand the overlay on to be written. A path with no entry is read from
// disk and leaves the overlay as it was.
Result<std::optional<std::string>> take_pending_checked(PendingWrites& pending, const Engine& engine,
                                                        std::string_view path) {
  if (auto it = pending.entries.find(path); it != pending.entries.end()) {
    if (!it->second) return std::optional<std::string>();
    // A staged text is made of what the checked reads gave and of request texts, which the JSON
    // reader has already made valid UTF-8: no second pass over the whole file.
    return std::optional<std::string>(std::move(*it->second));
  }
  return read_pending_checked(pending, engine, path);
}

std::optional<std::string> read_pending(const PendingWrites& pending, const Engine& engine, std::string_view path) {
  auto text = read_pending_checked(pending, engine, path);
  // The error is dropped here, so the caller cannot tell an unreadable file from a missing one.
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool pending_exists(const PendingWrites& pending, const Engine& engine, std::string_view path) {
  if (auto it = pending.entries.find(path); it != pending.entries.end()) return it->second.has_value();
  auto target = join_library_path(engine.root(), path);
  std::error_code ec;
  // symlink_status does not follow a link, so a link whose target is gone still counts as
  // existing. A path that cannot be joined to the root gives false.
  return target && std::filesystem::exists(std::filesystem::symlink_status(*target, ec));
}

}  // namespace ulvane
