// The message of a history commit of guarded writes: subject, blank line, one body line per write
// when there are several, and the trailers Bot, Idrel, Tool, Paths, Undo-Ids. The writer's batches
// and the start-up recovery of a roll-up's write both build it here, so a roll-up committed either
// way reads the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

struct CommitWrites {
  std::string bot;
  std::optional<std::string> idrel;
  std::vector<std::string> lines;  // "<tool>: <clipped what>" per write, in write order
  std::vector<std::string> tools;  // each once, in order of first use
  std::vector<std::string> paths;  // byte order
  std::vector<std::string> undo_ids;
};

std::string commit_message(const CommitWrites& writes);

}  // namespace ulvane
