// How the packs read an Idrel's files: straight from disk (an empty write overlay), a missing or
// unreadable file as none. A file reached through a link that leads out of the Idrel's folder counts
// as unreadable too, as the read tool and the resource list treat links: a pack must never show the
// text of a file elsewhere on the machine. Also the month logs a pack reads: log/<YYYY-MM>.md files,
// by the one month-file rule (summary.md is no month).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/formats/task_board.hpp"

namespace ulvane {

struct Engine;

// The text of <library>/projects/<id>/<rel>, or none.
std::optional<std::string> read_idrel_text(const Engine& engine, std::string_view id, std::string_view rel);

// The Idrel's tasks.md as a board; none when it is missing, unreadable or no task board.
std::optional<TaskBoard> read_idrel_board(const Engine& engine, std::string_view id);

// The names of the Idrel's month log files on disk, ascending; none when the folder is missing.
std::vector<std::string> log_month_names(const Engine& engine, std::string_view id);

}  // namespace ulvane
