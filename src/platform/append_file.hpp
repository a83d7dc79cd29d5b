// Appending bytes to the end of a file, creating it when missing. The bytes go out in as few write
// calls as the system allows on a file opened for appending, so lines from several processes that
// share one log never interleave inside a line.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace ulvane::platform {

enum class AppendMode {
  shared,      // a new file gets 0644 less the umask
  owner_only,  // a new file gets 0600 (logs that name tokens or devices)
};

// With `flush_to_disk` the bytes are on the disk (fsync) before it returns.
std::expected<void, std::error_code> append_to_file(const std::filesystem::path& file, std::string_view bytes,
                                                    AppendMode mode = AppendMode::shared, bool flush_to_disk = false);

}  // namespace ulvane::platform
