// Reading inbox.md: how many items wait in its "## Items" section. Pure; never fails.
#pragma once

#include <cstddef>
#include <string_view>

namespace ulvane {

// The lines of the "Items" section that are at least 2 bytes long and begin with "- "; 0 when the
// section is missing.
std::size_t inbox_count(std::string_view text);

}  // namespace ulvane
