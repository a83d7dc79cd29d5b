// Replacing a file so that a reader sees either the old bytes or the new ones, and a crash leaves one
// of the two. POSIX form: an exclusive temp ".ulvane-XXXXXX.tmp" beside the target, written, flushed
// with fsync, renamed over the target, then the folder flushed so the rename itself is durable.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace ulvane::platform {

enum class FileAccess {
  keep,        // an existing target keeps its permission bits (and, run as root, its owner); a new file
               // gets 0666 less the umask
  owner_only,  // the file ends up 0600 whatever it was (files that hold secrets)
};

enum class ReplaceStep {
  bad_target,    // no parent folder or no file name
  make_folders,  // creating the parent folders
  create_temp,   // creating the temporary file
  write_temp,    // writing the content (or setting its mode)
  flush_temp,    // fsync or close of the temporary file
  rename,        // every rename attempt failed
  sync_folder,   // the rename happened, but the folder could not be flushed
};

struct ReplaceError {
  ReplaceStep step;
  std::error_code code;
  std::filesystem::path temp;  // the temporary file the step worked on, when there was one
};

inline constexpr int kRenameAttempts = 50;

// Writes `bytes` to `target` through a temporary file. A rename that fails with an error that can
// clear (EBUSY, EINTR, EAGAIN) is tried up to kRenameAttempts times, 10 ms apart; any other failure
// is reported at once. On every failure but sync_folder the target is untouched
// and no temporary file is left behind.
std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                               FileAccess access = FileAccess::keep);

}  // namespace ulvane::platform
