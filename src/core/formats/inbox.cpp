#include "core/formats/inbox.hpp"

#include "core/base/markdown.hpp"
#include "core/formats/line_reader.hpp"

namespace ulvane {

std::size_t inbox_count(std::string_view text) {
  const SectionDoc doc = parse_sections(text);
  const Section* items = get_section(doc, "Items");
  if (items == nullptr) return 0;
  std::size_t n = 0;
  LineReader reader(items->body);
  for (std::string_view line; reader.next(line);) {
    if (line.starts_with("- ")) ++n;
  }
  return n;
}

}  // namespace ulvane
