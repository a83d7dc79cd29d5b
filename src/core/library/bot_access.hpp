// The per-Idrel access modes a bot record grants: the `idrels` map of its frontmatter,
// «{site: read-write, notes: read-only}». Unreadable records and entries simply give fewer entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ulvane {

// (Idrel id, mode); mode is "none", "read-only" or "read-write".
using AccessEntry = std::pair<std::string, std::string>;

// The entries of the record's `idrels` map in file order (duplicates kept); empty when the record
// has no frontmatter, a broken one, or no such key.
std::vector<AccessEntry> bot_idrels(std::string_view record_text);

// One "id: mode" piece; none when it has no ":", an empty id or an unknown mode.
std::optional<AccessEntry> parse_access_line(std::string_view piece);

}  // namespace ulvane
