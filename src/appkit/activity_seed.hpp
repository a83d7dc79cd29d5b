// What the app start puts into the recent-activity ring: the last 60 lines of activity.log, oldest
// first, each a JSON object (null counts as an empty one; other values and broken lines are
// skipped) with `remote` set from its bot. Only the file's end is read, backwards from its last byte
// up to the line end before those lines, so a long log costs what its last lines cost. Those lines
// must be UTF-8 text: one bad byte in them, or a missing or unreadable file, gives nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "core/base/json_text.hpp"

namespace ulvane {

inline constexpr std::size_t kSeedLines = 60;

std::vector<Json> activity_seed(const std::filesystem::path& activity_log);

}  // namespace ulvane
