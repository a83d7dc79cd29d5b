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

#include "platform/owned_fd.hpp"

namespace ulvane::platform {

struct FileReadError {
  bool not_found = false;  // the file or one of its folders does not exist
  std::string text;        // the system's description
};

// Links are followed. A FIFO, a device or a socket gives "not a regular file" at once, never a wait;
// a folder gives the system's "Is a directory".
std::expected<std::string, FileReadError> read_file_bytes(const std::filesystem::path& file);
// The same, with the file left open in `kept` once it was read: a writer that is about to replace the
// file holds the old one open, so the system frees the old file's storage when `kept` is closed, not
// within the rename.
std::expected<std::string, FileReadError> read_file_bytes(const std::filesystem::path& file, OwnedFd& kept);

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

// Reads the file from its end towards its start in pieces of at most `piece` bytes, the last piece
// first, handing each to `more` until it answers false or the file's start is reached; the piece's
// bytes are valid only during the call. What the file holds beyond its size at the open is not read.
// Only a regular file is read (the open never waits on a FIFO).
std::expected<void, FileReadError> read_file_backwards(const std::filesystem::path& file, std::size_t piece,
                                                       const std::function<bool(std::string_view)>& more);

// What the file system says of a file without reading it: enough to tell that it has not changed
// since it was last read. The change time (ctime) cannot be set back by a program the way the
// modified time can, so a rewrite that restores size and modified time still shows.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::int64_t inode = 0;
  std::int64_t device = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file a path names (links followed, as a read follows them); none when it cannot be
// looked at.
std::optional<FileStamp> file_stamp(const std::filesystem::path& file);
// The same for a path relative to an open folder's descriptor.
std::optional<FileStamp> file_stamp_at(int folder_fd, const char* relative);
// The stamp of the folder a path names (links followed); none when it is no folder or cannot be
// looked at. Its modified time moves when an entry is made, removed or renamed in it.
std::optional<FileStamp> folder_stamp(const std::filesystem::path& folder);
// A whole file's bytes with the stamp of the opened file taken before reading: a change during the
// read moves the change time past the stamp, so the stamp never vouches for bytes it did not see.
struct StampedRead {
  FileStamp stamp;
  std::expected<std::string, FileReadError> bytes;
};
StampedRead read_file_stamped(const std::filesystem::path& file);
// Nanoseconds since 1970 UTC on the clock that stamps files.
std::int64_t file_clock_now_ns();

}  // namespace ulvane::platform
