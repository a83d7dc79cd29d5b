// Reading a whole file as bytes, telling "not there" apart from every other failure: only a file
// that is really missing may be treated as deleted.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace ulvane::platform {

struct FileReadError {
  bool not_found = false;  // the file or one of its folders does not exist
  std::string text;        // the system's description
};

std::expected<std::string, FileReadError> read_file_bytes(const std::filesystem::path& file);

}  // namespace ulvane::platform
