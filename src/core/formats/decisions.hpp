// Reading decisions.md: its entries in file order. A line that begins with "### D-" opens an entry;
// every other line belongs to the entry above it; lines before the first entry (title and preamble)
// belong to none. Lines are split at LF with one CR before it dropped. Never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

struct DecisionEntry {
  std::string heading;       // the whole heading line
  std::uint32_t number = 0;  // the digits right after "### D-"; 0 when none or too large for 32 bits
  std::string body;          // every following line with an LF after each
  bool operator==(const DecisionEntry&) const = default;
};

std::vector<DecisionEntry> parse_decisions(std::string_view text);

}  // namespace ulvane
