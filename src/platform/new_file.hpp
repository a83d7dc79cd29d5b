// Creating a file that must not exist yet, with given bytes and permission bits: never through a
// symbolic link, never over another file, and on the disk (fsync) before it returns.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace ulvane::platform {

struct NewFileError {
  bool exists = false;  // the name was taken (by a file, a folder or a link)
  std::error_code code;
};

// A failure after the file was created leaves it in place, partly written.
std::expected<void, NewFileError> create_new_file(const std::filesystem::path& file, std::string_view bytes,
                                                  mode_t mode);

}  // namespace ulvane::platform
