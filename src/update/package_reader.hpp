// The update package: a gzip-compressed tar archive holding exactly the three programs. Read strictly:
// ustar headers with valid checksums, regular files only, each of ulvane_app, ulvane-mcp and ulvane
// once (an optional "./" before the name), nothing else. Each program is written new (never through a
// link, never over a file) with mode 0755 and flushed to disk.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ulvane::update {

inline constexpr std::array<std::string_view, 3> kPackagePrograms = {"ulvane_app", "ulvane-mcp", "ulvane"};

// Unpacks `package` into the existing empty folder `dir`; the three programs together may come to at
// most `unpacked_cap` bytes. On failure `dir` may hold part of it; the caller removes it.
std::expected<void, std::string> unpack_package(const std::filesystem::path& package, const std::filesystem::path& dir,
                                                std::uint64_t unpacked_cap);

}  // namespace ulvane::update
