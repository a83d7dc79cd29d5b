// The few file operations behind every change of an AI tool's configuration file: reading its bytes,
// replacing it whole (proven by reading it back), naming its content by a hash, and matching a path
// recorded in the connect log.
//
// A file that is a symbolic link is written through the link: its target is replaced in the target's
// own folder, so a linked dotfile stays a link. The replaced file keeps its permission bits (and its
// owner when run as root).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "connect/connect_error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane::connect {

namespace fs = std::filesystem;

inline constexpr std::string_view kMissingHash = "missing";

// The bytes, or none when the file or one of its folders does not exist (ENOENT, ENOTDIR).
std::expected<std::optional<std::string>, ConnectError> read_config(const fs::path& path);
std::expected<void, ConnectError> write_config(const fs::path& path, std::string_view text);

// "Disk error: {error}."
ConnectError connect_disk_error(std::string_view error_text);
ConnectError connect_disk_error(const std::error_code& ec);

// SHA-256 of the bytes in lower-case hex; "missing" for no file.
std::string content_hash(const std::optional<std::string>& bytes);
std::string content_hash(std::string_view bytes);

// A JSON string equal to the path's text, ASCII letters compared without case.
bool same_path(const Json& value, const fs::path& path);

// Refuses, before anything is written, a path that cannot be written into a configuration file or
// the connect log as it is.
std::expected<void, ConnectError> require_utf8_path(const fs::path& path);

// True when the file exists as a file (links followed); a failed query counts as absent.
bool file_exists(const fs::path& path);
bool folder_exists(const fs::path& path);

}  // namespace ulvane::connect
