// The few text rules the server applies to names and sessions. White space is Unicode's
// White_Space; characters are Unicode scalar values (a stray byte counts as one character).
#pragma once

#include <string>
#include <string_view>

namespace ulvane {

// `s` without white space at either end.
std::string_view mcp_trim(std::string_view s);
// The words of `s` joined by single blanks; empty when there is no word.
std::string mcp_one_line(std::string_view s);
// `s` when it has at most n characters, else its first n - 1 characters and "…" (n >= 1).
std::string mcp_clip_chars(std::string_view s, size_t n);

}  // namespace ulvane
