// The first idrel.md of a new Idrel: frontmatter (id, title, status, art style and seed, linked folder,
// bots, created, updated, updated_by), the title heading, the goal line and the empty brief sections.
// The texts go in as they are; callers squeeze them to one line first.
#pragma once

#include <string>
#include <string_view>

namespace ulvane {

std::string new_idrel_md(std::string_view id, std::string_view title, std::string_view goal,
                         std::string_view linked_folder, std::string_view created, std::string_view updated,
                         std::string_view updated_by);

}  // namespace ulvane
