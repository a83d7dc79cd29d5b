// How many open tasks each Idrel's tasks.md holds, kept per file and checked against the file's stamp
// before it answers, so a listing of every Idrel does not parse every board (Done sections and all)
// on every call. A kept figure is trusted only once the file's last change had settled when it was
// read (kStampSettle, as for the index's file stamps): a second change within the same tick of the
// file clock, of the same size, leaves the stamp as it was, so a file changed that recently is read
// again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/store/index.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

// The unchecked tasks of a board's Open section; 0 for a missing, unreadable, non-UTF-8 or
// malformed board.
std::size_t open_task_count_of(std::string_view board_text);

class OpenTaskCounts {
 public:
  // The figure for the tasks.md at `file`, as open_task_count_of would give for its bytes now.
  std::size_t count(const std::filesystem::path& file);
  void set_stamp_settle(std::chrono::nanoseconds settle) { settle_ = settle; }

 private:
  struct Kept {
    platform::FileStamp stamp;
    std::int64_t seen_ns = 0;  // the file clock just before the read
    std::size_t count = 0;
  };
  std::map<std::string, Kept, std::less<>> kept_;  // by path
  std::chrono::nanoseconds settle_ = kStampSettle;
};

}  // namespace ulvane
