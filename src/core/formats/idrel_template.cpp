/*
 * Builds the whole text of a new idrel.md by appending to one string, top to bottom: the
 * frontmatter between two "---" lines, the heading, the quoted goal and the section headings. The
 * result depends on the arguments alone, with no clock or disk read, so equal arguments give equal
 * bytes.
 */
#include "core/formats/idrel_template.hpp"

#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "core/base/text.hpp"

namespace ulvane {

std::string new_idrel_md(std::string_view id, std::string_view title, std::string_view goal,
                         std::string_view linked_folder, std::string_view created, std::string_view updated,
                         std::string_view updated_by) {
  const std::string digest = sha256_hex(id);
  // Eight hex digits fill exactly 32 bits, so the cast loses nothing, and the remainder puts the
  // seed in 0 to 99999. Digits "000186a1" are 100001 and give seed 1.
  const auto seed = static_cast<std::uint32_t>(std::strtoul(digest.substr(0, 8).c_str(), nullptr, 16)) % 100000u;
  std::string out;
  out += "---\n";
  out += "ulvane: 1\n";
  out += fmt::format("id: {}\n", id);
  out += fmt::format("title: {}\n", title);
  out += "status: active\n";
  out += "art_style: unique\n";
  out += fmt::format("art_seed: {}\n", seed);
  out += fmt::format("linked_folder: {}\n", linked_folder);
  out += "bots: []\n";
  out += fmt::format("created: {}\n", created);
  out += fmt::format("updated: {}\n", updated);
  out += fmt::format("updated_by: {}\n", updated_by);
  out += "---\n";
  out += fmt::format("# {}\n", title);
  out += fmt::format("> {}\n", goal.empty() ? std::string_view("(add a one-line goal)") : goal);
  out += "\n";
  out += "## Goal\n";
  if (!goal.empty()) out += fmt::format("{}\n", goal);
  out += "## Rules\n";
  out += "## Current state\n";
  out += "## Next up\n";
  out += "## Key places\n";
  if (!linked_folder.empty()) out += fmt::format("- Project folder: {}\n", linked_folder);
  out += "## Links\n";
  return out;
}

}  // namespace ulvane
