// Reading an Idrel file straight from disk as text, for the tools that read without an overlay,
// telling a missing file apart from one that exists but cannot be read as UTF-8 text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace ulvane {

struct Engine;

// The file's text; none when nothing is there; a disk error when it cannot be read, and the
// not-UTF-8 error of a read when it is not text. `shown` names the file in the error (its Library path).
Result<std::optional<std::string>> read_disk_text(const std::filesystem::path& file, std::string_view shown);

// The Library file as stored now, or the empty text when it cannot be read: the hash a reply reports
// after a write.
std::string read_library_text(const Engine& engine, std::string_view lib_path);

}  // namespace ulvane
