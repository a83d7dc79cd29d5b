// Appending bytes to the end of a file, creating it when missing. The bytes go out in as few write
// calls as the system allows on a file opened for appending, so lines from several processes that
// share one log never interleave inside a line.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace ulvane::platform {

std::expected<void, std::error_code> append_to_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace ulvane::platform
