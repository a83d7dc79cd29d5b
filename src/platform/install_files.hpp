// The file operations of writing files safely and of a program installing a new copy of itself:
// private scratch folders, files that must be new, whole writes, flushes to disk, and a symbolic link
// switched to a new target in one rename.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

#include "platform/owned_fd.hpp"

namespace ulvane::platform {

// A fresh owner-only folder `<parent>/<prefix>XXXXXX` (mkdtemp).
std::expected<std::filesystem::path, std::error_code> make_private_dir(const std::filesystem::path& parent,
                                                                       std::string_view prefix);

// Opens `file` for writing; the name must be new (O_EXCL) and is never followed as a link. The mode is
// set exactly, whatever the umask.
std::expected<OwnedFd, std::error_code> create_exclusive(const std::filesystem::path& file, mode_t mode);
std::expected<OwnedFd, std::error_code> open_for_reading(const std::filesystem::path& file);

std::error_code write_all(int fd, std::string_view bytes);
// Up to `size` bytes (0 at the end of the file).
std::expected<size_t, std::error_code> read_some(int fd, char* buf, size_t size);
std::error_code sync_fd(int fd);
std::error_code sync_dir(const std::filesystem::path& dir);

// Points the link `link` at `target` (a relative target stays relative): a new link beside it under a
// unique name, renamed over the old one, so a reader sees either the old target or the new one.
std::error_code switch_link(const std::filesystem::path& link, const std::filesystem::path& target);
// The target of a symbolic link as stored, or none when `link` is no link.
std::optional<std::filesystem::path> read_link(const std::filesystem::path& link);

}  // namespace ulvane::platform
