/*
 * Cuts markdown into a preamble and "##" sections, edits single sections or frontmatter fields,
 * and reads inline lists and id numbers. parse_sections keeps headings and bodies byte for byte,
 * line ends included, so render_sections on an unedited document gives the input back. Edits work
 * on trimmed LF text from section_text and restore the document's line end as the last step.
 * Lookup goes through find_section, which compares the title stored at parse time with a name cut
 * the same way.
 */
#include "core/base/markdown.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"

namespace ulvane {

namespace {

// Trailing trim cut from the shared two-sided one, so every caller agrees on what white space is.
std::string_view trim_end(std::string_view s) {
  // The trimmed view lies inside `s`, so the pointer difference counts the leading blanks to put
  // back: " a " trims to "a" at offset 1, giving substr(0, 2) = " a". An empty result returns
  // early and its pointer is never used.
  std::string_view t = trim_white_space(s);
  return t.empty() ? t : s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}
constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kLf = "\n";

bool is_fence_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {  // only the leading blanks are decoded: this runs on every line
    Utf8Char c = decode_utf8(line, i);
    if (!is_white_space(c.cp)) break;
    i += c.size;
  }
  std::string_view s = line.substr(i);
  return s.starts_with("```") || s.starts_with("~~~");
}

// Only level two at column zero counts. "### x" fails both tests and stays in the body of the
// section around it; a bare "##" is a heading with an empty title.
bool is_heading_line(std::string_view line) {
  return line.starts_with("##") && (line.starts_with("## ") || trim_end(line) == "##");
}

std::string_view strip_number_signs(std::string_view s) {
  std::size_t i = s.find_first_not_of('#');
  return i == std::string_view::npos ? std::string_view{} : s.substr(i);
}

// Title of a heading line and lookup key of a section name are cut the same way.
std::string_view heading_key(std::string_view s) {
  return trim_white_space(strip_number_signs(trim_white_space(s)));
}

// Folds A-Z only; bytes of non-ASCII letters must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One CRLF in the preamble or at the end of a heading decides for the whole document; bodies are
// not looked at. LF is the default, also for an empty document.
std::string_view file_line_end(const SectionDoc& doc) {
  if (doc.preamble.find(kCrlf) != std::string::npos) return kCrlf;
  for (const Section& s : doc.sections) {
    if (s.heading.ends_with(kCrlf)) return kCrlf;
  }
  return kLf;
}

// An empty string stays empty, so a section added to an empty document does not start with a blank
// line.
void end_line(std::string& s, std::string_view nl) {
  if (!s.empty() && !s.ends_with('\n')) s += nl;
}

bool only_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == s.npos; }

}  // namespace

SectionDoc parse_sections(std::string_view text) {
  SectionDoc doc;
  // The scan starts after the frontmatter, so a "##" line in there is no heading; body_start stays
  // 0, which leaves the frontmatter in the preamble.
  std::size_t pos = frontmatter_span(text).value_or(0);
  std::size_t body_start = 0;  // start of the text that belongs to the preamble or the last section
  bool fence = false;
  auto close_body = [&](std::size_t end) {
    std::string& sink = doc.sections.empty() ? doc.preamble : doc.sections.back().body;
    sink.assign(text.substr(body_start, end - body_start));
  };
  while (pos < text.size()) {
    std::string_view line = line_at(text, pos);
    if (is_fence_line(line)) fence = !fence;
    if (!fence && is_heading_line(line)) {
      // Must run before the push_back: close_body writes to the last section present, and the text
      // so far belongs to the one before this heading.
      close_body(pos);
      doc.sections.push_back({std::string(line), std::string(heading_key(line)), {}});
      body_start = pos + line.size();
    }
    pos += line.size();
  }
  close_body(text.size());
  return doc;
}

std::string render_sections(const SectionDoc& doc) {
  std::size_t size = doc.preamble.size();
  for (const Section& s : doc.sections) size += s.heading.size() + s.body.size();
  std::string out;
  out.reserve(size);
  out += doc.preamble;
  for (const Section& s : doc.sections) {
    out += s.heading;
    out += s.body;
  }
  return out;
}

std::optional<std::size_t> find_section(const SectionDoc& doc, std::string_view name) {
  std::string_view key = heading_key(name);
  // Among sections with the same title the first wins.
  for (std::size_t i = 0; i < doc.sections.size(); ++i) {
    if (ascii_iequal(doc.sections[i].title, key)) return i;
  }
  return std::nullopt;
}

// The pointer leads into doc.sections; do not hold it across a call that adds a section.
const Section* get_section(const SectionDoc& doc, std::string_view name) {
  std::optional<std::size_t> i = find_section(doc, name);
  return i ? &doc.sections[*i] : nullptr;
}

// A missing section gives nullopt, a present but blank one the empty string.
std::optional<std::string> section_body(const SectionDoc& doc, std::string_view name) {
  const Section* s = get_section(doc, name);
  if (s == nullptr) return std::nullopt;
  return section_text(s->body);
}

std::size_t add_section(SectionDoc& doc, std::string_view name) {
  std::string_view nl = file_line_end(doc);
  if (doc.sections.empty()) {
    end_line(doc.preamble, nl);
  } else {
    Section& last = doc.sections.back();
    // A last heading without a line end (the file ends right after it) must be closed too, or the
    // new heading would run on in the same line.
    end_line(last.body.empty() ? last.heading : last.body, nl);
  }
  std::string_view title = trim_white_space(name);
  doc.sections.push_back({fmt::format("## {}{}", title, nl), std::string(title), {}});
  return doc.sections.size() - 1;
}

void set_section(SectionDoc& doc, std::string_view name, std::string_view text, UpdateMode mode) {
  std::optional<std::size_t> found = find_section(doc, name);
  std::size_t i = found ? *found : add_section(doc, name);
  std::string_view nl = file_line_end(doc);
  Section& sec = doc.sections[i];

  // Both sides are reduced to LF text without outer blank lines, so joining them takes exactly one
  // "\n": old "a" and new "b" give "a\nb" on Append. An empty new text clears the section on
  // Replace and changes no wording in the other modes.
  std::string old_text = section_text(sec.body);
  std::string new_text = section_text(text);
  std::string combined;
  if (mode == UpdateMode::Replace || old_text.empty()) {
    combined = std::move(new_text);
  } else if (new_text.empty()) {
    combined = std::move(old_text);
  } else if (mode == UpdateMode::Append) {
    combined = old_text + "\n" + new_text;
  } else {
    combined = new_text + "\n" + old_text;
  }

  std::string body;
  if (!combined.empty()) {
    body = std::move(combined);
    body += '\n';
    // Keeps the blank line that set the old body off from the next heading; sec.body must still
    // hold the old text here.
    if (sec.body.ends_with("\n\n") || sec.body.ends_with("\r\n\r\n")) body += '\n';
  }
  // Runs last, when the line ends are plain LF, so each gets one CR: "a\n\n" becomes "a\r\n\r\n".
  if (nl == kCrlf) {
    std::string crlf;
    crlf.reserve(body.size() + body.size() / 8);
    for (char c : body) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    body = std::move(crlf);
  }
  // Same reason as in add_section: a heading that ended the file gets its line end before a body.
  if (!body.empty()) end_line(sec.heading, nl);
  sec.body = std::move(body);
}

std::string_view strip_list_marks(std::string_view line) {
  while (line.starts_with("- ")) line.remove_prefix(2);
  return line;
}

// Blank lines at both ends go, inner ones and indentation stay, and the result has no final line
// end: " a \r\n\r\nb\r\n\r\n" gives " a\n\nb".
std::string section_text(std::string_view body) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < body.size();) {
    std::string_view line = line_at(body, pos);
    pos += line.size();
    lines.push_back(trim_end(line));  // drops the line end, a CR before it and trailing white space;
                                      // a blank line becomes empty
  }
  std::size_t first = 0, last = lines.size();
  while (first < last && lines[first].empty()) ++first;
  while (last > first && lines[last - 1].empty()) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

// Returns the offset just past the closing line: 13 for "---\nk: v\n---\nx" (4 + 5 + 4). An
// unclosed block counts as no frontmatter.
std::optional<std::size_t> frontmatter_span(std::string_view text) {
  std::string_view first = line_at(text, 0);
  if (trim_end(first) != "---") return std::nullopt;
  for (std::size_t pos = first.size(); pos < text.size();) {
    std::string_view line = line_at(text, pos);
    pos += line.size();
    if (trim_end(line) == "---") return pos;
  }
  return std::nullopt;
}

// Without frontmatter the text comes back unchanged. The first line with the key is rewritten
// whole in its place; a new key goes in just before the closing line.
std::string set_frontmatter_field(std::string_view text, std::string_view key, std::string_view value) {
  std::optional<std::size_t> span = frontmatter_span(text);
  if (!span) return std::string(text);
  std::string_view block = text.substr(0, *span);
  std::string_view nl = block.find(kCrlf) != std::string_view::npos ? kCrlf : kLf;
  std::string new_line = fmt::format("{}: {}{}", key, value, nl);

  std::string out;
  out.reserve(text.size() + new_line.size());
  std::string_view first = line_at(block, 0);
  out += first;
  bool replaced = false;
  for (std::size_t pos = first.size(); pos < block.size();) {
    std::string_view line = line_at(block, pos);
    pos += line.size();
    // `pos` is already past this line, and the span ends with the closing line, so equality marks
    // exactly that one.
    if (pos == block.size()) {  // the closing "---"
      if (!replaced) out += new_line;
      out += line;
      break;
    }
    std::size_t colon = line.find(':');
    if (!replaced && colon != std::string_view::npos && trim_white_space(line.substr(0, colon)) == key) {
      out += new_line;
      replaced = true;
    } else {
      out += line;
    }
  }
  out += text.substr(*span);
  return out;
}

// Strips whole runs of brackets, so "[[a, b]]" and "a, b" read alike. The cursor views `value`,
// which must outlive it.
InlineListCursor split_inline_list(std::string_view value) {
  std::string_view v = trim_white_space(value);
  std::size_t open = v.find_first_not_of('[');
  v = open == std::string_view::npos ? std::string_view{} : v.substr(open);
  std::size_t close = v.find_last_not_of(']');
  v = close == std::string_view::npos ? std::string_view{} : v.substr(0, close + 1);
  return {v, false};
}

// Hands out one item per call and skips empty ones: "a, , 'b'" yields a, then b, then nullopt.
std::optional<std::string_view> next_list_value(InlineListCursor& cursor) {
  auto strip = [](std::string_view s, char q) {
    std::size_t a = s.find_first_not_of(q);
    if (a == std::string_view::npos) return std::string_view{};
    return s.substr(a, s.find_last_not_of(q) - a + 1);
  };
  while (!cursor.done) {
    std::size_t comma = cursor.rest.find(',');
    std::string_view piece = cursor.rest.substr(0, comma);
    if (comma == std::string_view::npos) {
      // The last piece has no comma after it, so this flag is what ends the loop.
      cursor.done = true;
      cursor.rest = {};
    } else {
      cursor.rest.remove_prefix(comma + 1);
    }
    std::string_view item = strip(strip(trim_white_space(piece), '"'), '\'');
    if (!item.empty()) return item;
  }
  return std::nullopt;
}

std::vector<std::string> parse_inline_list(std::string_view value) {
  std::vector<std::string> items;
  InlineListCursor cursor = split_inline_list(value);
  while (std::optional<std::string_view> item = next_list_value(cursor)) items.emplace_back(*item);
  return items;
}

std::optional<std::uint32_t> parse_id_number(std::string_view text, char letter) {
  std::string_view t = trim_white_space(text);
  // Bit 0x20 is the case bit of ASCII letters ('T' 0x54, 't' 0x74), so `letter` must be one.
  // "T-007", "t-7", "+7" and "7" all give 7.
  const char lower = static_cast<char>(letter | 0x20), upper = static_cast<char>(letter & ~0x20);
  if (t.size() >= 2 && (t[0] == lower || t[0] == upper) && t[1] == '-') t.remove_prefix(2);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (!only_digits(t)) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so `n` is at most 4294967295 before the next multiplication and
    // cannot overflow 64 bits, however long the input.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

Result<std::uint32_t> parse_task_id(std::string_view text) {
  if (auto n = parse_id_number(text, 'T')) return *n;
  return fail(CoreError::invalid(fmt::format("'{}' is not a task id. Use the T-### id from task_list.", text)));
}

std::string task_field_text(std::string_view text) {
  std::string s = one_line(text);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // U+00B7 takes two bytes in UTF-8, hence the length 2 and the extra ++i. At the last byte
    // compare sees one character and simply does not match.
    if (s.compare(i, 2, "\u00B7") == 0) {
      out += '-';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace ulvane
