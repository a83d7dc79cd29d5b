// ASCII-only case folding for the tools' keyword inputs (kinds, modes, statuses, priorities) and the
// protected file names: only A to Z change, every other byte stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace ulvane {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline bool ascii_iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

}  // namespace ulvane
