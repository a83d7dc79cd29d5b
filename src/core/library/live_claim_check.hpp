// Whether a bot holds a live task claim in an Idrel, read from tasks.md on disk (the focus pack's
// test for "Idrels where you are working"). Never fails: a missing, unreadable or broken board is no.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/formats/task_board.hpp"

namespace ulvane {

// True when some open task's live claim (at `now`) is held by bot id `a` or bot id `b`.
bool holds_live_claim(const std::filesystem::path& library, LocalTime now, std::string_view a, std::string_view b,
                      std::string_view idrel);

}  // namespace ulvane
