// Reading a whole file as bytes, telling "not there" apart from every other failure: only a file
// that is really missing may be treated as deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ulvane::platform {

struct FileReadError {
  bool not_found = false;  // the file or one of its folders does not exist
  std::string text;        // the system's description
};

// Links are followed. A FIFO, a device or a socket gives "not a regular file" at once, never a wait;
// a folder gives the system's "Is a directory".
std::expected<std::string, FileReadError> read_file_bytes(const std::filesystem::path& file);

// A file's last change, as seconds and nanoseconds since 1970 UTC.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
};

// One directory entry looked at without following it: its last-modified time (none when its own
// metadata cannot be read) and its bytes. Only a regular file is read. A link, a FIFO, a device or a
// socket of that name gives an error instead: opening a FIFO for reading waits for a writer, and
// whoever lists files must never wait on one.
struct EntrySnapshot {
  std::optional<FileTime> modified;
  std::expected<std::string, FileReadError> bytes;
};
EntrySnapshot read_regular_file(const std::filesystem::path& file);
// Reads the file from its start to its end in pieces of at most `piece` bytes, handing each to
// `each` in order; the piece's bytes are valid only during the call. A file of any size is read in
// that much memory.
std::expected<void, FileReadError> read_file_pieces(const std::filesystem::path& file, std::size_t piece,
                                                    const std::function<void(std::string_view)>& each);

}  // namespace ulvane::platform
