// The Idrels in which a bot holds a live task claim, for the focus pack when a call names no Idrel.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/formats/task_board.hpp"

namespace ulvane {

// The ids, in list order, of the Idrels whose tasks.md on disk has an open task with a claim live at
// `now` held by bot id `a` or bot id `b`.
std::vector<const std::string*> idrels_claimed_by_bot(const std::filesystem::path& library,
                                                      const std::vector<std::string>& idrel_ids, LocalTime now,
                                                      std::string_view a, std::string_view b);

}  // namespace ulvane
