// Taking back the folders a write made: when an entry came into being, and removing a folder only
// while it holds nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ulvane::platform {

// Nanoseconds since 1970 at which the entry at `path` (a link itself, never what it leads to) was
// made; none where the file system keeps no such time or the entry cannot be looked at.
std::optional<std::int64_t> birth_time_ns(const std::filesystem::path& path);

// Removes the folder at `path` when it is empty. False when it holds anything, is not a folder (a
// link is never followed) or cannot be removed; nothing else is touched.
bool remove_empty_folder(const std::filesystem::path& path);

}  // namespace ulvane::platform
