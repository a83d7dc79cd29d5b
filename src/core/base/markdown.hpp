// One model of an Idrel Markdown file: a preamble (frontmatter block and everything before the first
// "## " heading) followed by level-2 sections. Parsing keeps every byte, so render_sections of a freshly
// parsed file gives back the very same text, whatever its line ends or final line end. Headings inside
// fenced code and inside the frontmatter block are body text. Also: reading and editing the frontmatter
// block, splitting inline list values, reading task ids and cleaning a task-line field.
// Pure text functions; nothing here touches files. Only parse_task_id can fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace ulvane {

struct Section {
  std::string heading;  // the heading line exactly as in the file, line end included
  std::string title;    // heading without line end, trailing white space and leading '#', trimmed
  std::string body;     // the lines up to the next heading, exactly as in the file

  bool operator==(const Section&) const = default;
};

struct SectionDoc {
  std::string preamble;
  std::vector<Section> sections;

  bool operator==(const SectionDoc&) const = default;
};

enum class UpdateMode { Replace, Append, Prepend };

SectionDoc parse_sections(std::string_view text);
// Preamble, then each section's heading and body in order.
std::string render_sections(const SectionDoc& doc);

// First section whose title matches the name ("## Goal", "Goal" and " goal " alike; ASCII letters
// compared without case, every other byte exactly). Later duplicates are never found.
std::optional<std::size_t> find_section(const SectionDoc& doc, std::string_view name);
// The matching section, or nullptr. The pointer is valid until the doc changes.
const Section* get_section(const SectionDoc& doc, std::string_view name);
// section_text of the matching section's body.
std::optional<std::string> section_body(const SectionDoc& doc, std::string_view name);

// Appends "## <name>" in the file's line end and returns its index. The text before it is closed with
// a line end first, so the new heading always starts a line of its own.
std::size_t add_section(SectionDoc& doc, std::string_view name);
// Replaces, appends to or prepends to the named section (added when missing). The body is rewritten in
// its cleaned form, in the file's line end; a blank line before the next heading is kept.
void set_section(SectionDoc& doc, std::string_view name, std::string_view text, UpdateMode mode);

// The text with every leading repetition of "- " cut: a list line's text.
std::string_view strip_list_marks(std::string_view line);

// A section body cleaned: LF line ends, leading and trailing blank lines dropped, trailing white space
// removed from every line, lines joined by LF with no final LF.
std::string section_text(std::string_view body);

// Byte length of the frontmatter block ("---" line to the next "---" line, its line end included), or
// none when the first line is not "---" or the block is never closed.
std::optional<std::size_t> frontmatter_span(std::string_view text);
// The text with the frontmatter line of `key` set to "key: value" (the first such line replaced, else
// a new line added before the closing "---"). A text without frontmatter is returned unchanged.
std::string set_frontmatter_field(std::string_view text, std::string_view key, std::string_view value);

// Splitting an inline list value ("[a, \"b\", 'c']"): the cursor holds what is left to split.
struct InlineListCursor {
  std::string_view rest;
  bool done = false;
};
InlineListCursor split_inline_list(std::string_view value);
// The next non-empty item (trimmed, outer double then single quotes removed), or none at the end.
// The item views point into the value given to split_inline_list.
std::optional<std::string_view> next_list_value(InlineListCursor& cursor);
std::vector<std::string> parse_inline_list(std::string_view value);

// The number of an id such as "T-014" or "D-5": the text trimmed, one leading "<letter>-" (either
// case) dropped, one leading "+" allowed, then decimal digits only, within 32 bits. None otherwise.
std::optional<std::uint32_t> parse_id_number(std::string_view text, char letter);

// "T-014", " t-14 " and "14" give 14. Fails with invalid
// "'<text>' is not a task id. Use the T-### id from task_list." quoting the argument as given.
Result<std::uint32_t> parse_task_id(std::string_view text);

// The text on one line with every middle dot replaced by '-', so it cannot split a task line's fields.
std::string task_field_text(std::string_view text);

}  // namespace ulvane
