// PendingWrites: one handler's overlay of staged file contents and deletions, by Library-relative
// path in byte order. The handler reads through it (a second edit in the same call sees the first)
// and hands it whole to guarded_write, which consumes it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "platform/owned_fd.hpp"

namespace ulvane {

struct Engine;

struct PendingWrites {
  std::map<std::string, std::optional<std::string>, std::less<>> entries;  // none = delete
};

void stage_text(PendingWrites& pending, std::string_view path, std::string text);
void stage_delete(PendingWrites& pending, std::string_view path);

// The staged text (invalid UTF-8 replaced), none for a staged deletion; otherwise the file on disk as
// UTF-8 text, none when it is missing, unreadable or not valid UTF-8.
std::optional<std::string> read_pending(const PendingWrites& pending, const Engine& engine, std::string_view path);

// As read_pending, but only a file that really is not there reads as none: any other read failure
// is a disk error and a file that is not valid UTF-8 text is `invalid`, so a caller never rebuilds
// an existing file from scratch because it could not read it.
Result<std::optional<std::string>> read_pending_checked(const PendingWrites& pending, const Engine& engine,
                                                        std::string_view path);
// As read_pending_checked, for a call that only reads: a file that is not UTF-8 text is
// not_utf8_read_error.
Result<std::optional<std::string>> read_pending_for_reading(const PendingWrites& pending, const Engine& engine,
                                                            std::string_view path);

// As read_pending_checked, but a staged text is moved out instead of copied, for a writer that
// stages the path again straight after (a month log taking hundreds of lines in one call would
// otherwise copy the whole file for each line). Until then the path reads as an empty file.
Result<std::optional<std::string>> take_pending_checked(PendingWrites& pending, const Engine& engine,
                                                        std::string_view path);

// True for staged content, false for a staged deletion, otherwise whether `path` exists on disk.
bool pending_exists(const PendingWrites& pending, const Engine& engine, std::string_view path);

// The bytes of the Library file, none when it does not exist; any other read failure is a disk error.
Result<std::optional<std::string>> read_library_bytes(const Engine& engine, std::string_view path);
// The same, with the file left open in `kept` when it was there (see platform::read_file_bytes).
Result<std::optional<std::string>> read_library_bytes(const Engine& engine, std::string_view path,
                                                      platform::OwnedFd& kept);

// invalid "<path> is not valid UTF-8 text. Nothing was written. Fix or restore the file and retry."
CoreError not_utf8_error(std::string_view path);
// invalid "<path> is not valid UTF-8 text. Fix or restore the file and retry.": the same file met by a
// call that only reads, whose answer must not speak of a write.
CoreError not_utf8_read_error(std::string_view path);

}  // namespace ulvane
