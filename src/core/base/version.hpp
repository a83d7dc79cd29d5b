// The version of the Ulvane programs: what `ulvane-mcp --version` prints, the MCP server info and the
// pipe's hello answer all name this one text.
#pragma once

#include <string_view>

namespace ulvane {

inline constexpr std::string_view kUlvaneVersion = "0.9.5";

}  // namespace ulvane
