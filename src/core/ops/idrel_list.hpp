// idrel_list: the Library's Idrels with id, title, one-line summary, status, last update, open-task
// count and linked bots, filtered by status. The statuses come from the Engine's directory of Idrels
// (checked against the disk first); the files of each Idrel listed are read from the disk. Never
// fails on an Idrel's files: unreadable or malformed ones fall back to defaults.
#pragma once

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;
struct ListIn;

Result<Json> handle_idrel_list(const Engine& engine, const ListIn& in);

}  // namespace ulvane
