// idrel_list: the Library's Idrels with id, title, one-line summary, status, last update, open-task
// count and linked bots, filtered by status. Reads the disk directly and never fails on an Idrel's
// files: unreadable or malformed ones fall back to defaults.
#pragma once

#include <filesystem>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct ListIn;

Result<Json> handle_idrel_list(const std::filesystem::path& library, const ListIn& in);

}  // namespace ulvane
