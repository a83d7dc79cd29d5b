#include "core/store/index_chunks.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <unicode/uchar.h>

#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/idrel_path.hpp"
#include "core/formats/library_layout.hpp"

namespace ulvane {

namespace {

// The lines of a text: split at LF, a CR before the LF dropped; a final LF starts no empty line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
  }
}

// Where the line holding the byte before `at` begins: just after the last '\n' before `at`, or 0.
size_t line_start_before(std::string_view text, size_t at) {
  const void* nl = at == 0 ? nullptr : memrchr(text.data(), '\n', at);
  return nl == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1;
}

// The title of a "## " heading line, or none for any other line.
std::optional<std::string> heading_of(std::string_view line) {
  if (!line.starts_with("## ")) return std::nullopt;
  return std::string(trim_white_space(line.substr(3)));
}

// A word character as a regular expression's Unicode \w sees it: letters, numbers, underscore.
bool is_word_char(char32_t cp) {
  return cp == U'_' || (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool is_decimal_digit(char32_t cp) { return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER; }

// The character that ends right before byte `pos`.
char32_t char_before(std::string_view s, size_t pos) {
  size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && pos - start < 4) --start;
  return decode_utf8(s, start).cp;
}

std::string_view strip_log_label(std::string_view path) {
  while (is_in_log_folder(path)) path.remove_prefix(kLogDir.size() + 1);
  while (path.ends_with(".md")) path.remove_suffix(3);
  return path;
}

bool is_fence(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::string_view rest = line.substr(i);
  return rest.starts_with("```") || rest.starts_with("~~~");
}

bool is_line_kind(std::string_view kind) { return kind == "task" || kind == "inbox" || kind == "log"; }

// One chunk per "- " item, handed to `visit` as views: an item without indented lines is its line in
// `text` itself, so a long log is cut without a copy of each line. Items whose line starts before
// byte `from` are passed over; the headings before it still count.
void visit_lines(std::string_view text, const std::string& kind, std::string_view path, size_t from,
                 const ChunkVisitor& visit) {
  const std::string label(strip_log_label(path));
  std::string heading;
  std::string section;               // the open item's section
  std::string_view item;             // the open item's "- " line
  std::string joined;                // the open item with its indented lines, once it has any
  bool open = false, has_more = false;
  auto close = [&] {
    if (open) visit(section, has_more ? std::string_view(joined) : item);
    open = has_more = false;
  };
  // Of what lies before `from` only the last "## " heading counts (and not even that for a log, whose
  // items all take its label): the walk starts at the line `from` falls in, so an append to a long
  // log costs its own lines.
  size_t start = 0;
  if (from > 0 && !text.empty()) {
    start = line_start_before(text, std::min(from, text.size()));
    if (kind != "log") {
      for (size_t at = start; at > 0;) {
        const size_t line = line_start_before(text, at - 1);
        std::string_view l = text.substr(line, at - 1 - line);
        if (l.ends_with('\r')) l.remove_suffix(1);
        if (auto title = heading_of(l)) {
          heading = std::move(*title);
          break;
        }
        at = line;
      }
    }
  }
  for_each_line(text.substr(start), [&](std::string_view line) {
    if (line.empty()) return;
    if (auto title = heading_of(line)) {
      heading = std::move(*title);
      return;
    }
    if (line.starts_with("- ")) {
      close();
      if (static_cast<size_t>(line.data() - text.data()) < from) return;
      open = true;
      item = line;
      if (kind == "log") {
        section = label;
      } else if (kind == "task") {
        section = task_ids_in(line).value_or(heading);
      } else {
        section = heading;
      }
      return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && open) {
      std::string_view trimmed = trim_white_space(line);
      if (!trimmed.empty()) {
        if (!has_more) joined.assign(item);
        has_more = true;
        joined += '\n';
        joined += trimmed;
      }
    }
  });
  close();
}

std::vector<IndexChunk> chunk_sections(std::string_view text) {
  if (auto span = frontmatter_span(text)) text.remove_prefix(*span);
  std::vector<IndexChunk> chunks;
  IndexChunk current;
  auto close = [&] {
    if (!trim_white_space(current.body).empty() || !current.section.empty()) chunks.push_back(std::move(current));
    current = IndexChunk{};
  };
  bool in_fence = false;
  for_each_line(text, [&](std::string_view line) {
    if (is_fence(line)) {
      in_fence = !in_fence;
    } else if (!in_fence && (line.starts_with("### ") || line.starts_with("## "))) {
      close();
      current.section = std::string(trim_white_space(line.substr(line.find(' ') + 1)));
      return;
    }
    current.body += line;
    current.body += '\n';
  });
  close();
  return chunks;
}

}  // namespace

std::optional<std::string> task_ids_in(std::string_view line) {
  for (size_t at = line.find("T-"); at != std::string_view::npos; at = line.find("T-", at + 1)) {
    if (at > 0 && is_word_char(char_before(line, at))) continue;
    size_t end = at + 2;
    while (end < line.size()) {
      const Utf8Char c = decode_utf8(line, end);
      if (!is_decimal_digit(c.cp)) break;
      end += c.size;
    }
    if (end == at + 2) continue;
    if (end < line.size() && is_word_char(decode_utf8(line, end).cp)) continue;
    return std::string(line.substr(at, end - at));
  }
  return std::nullopt;
}

void visit_chunks(std::string_view idrel_rel_path, std::string_view text, const ChunkVisitor& visit) {
  visit_chunks_from(idrel_rel_path, text, 0, visit);
}

void visit_chunks_from(std::string_view idrel_rel_path, std::string_view text, size_t from, const ChunkVisitor& visit) {
  const std::string kind = file_kind(idrel_rel_path);
  if (is_line_kind(kind)) return visit_lines(text, kind, idrel_rel_path, from, visit);
  for (const IndexChunk& c : chunk_sections(text)) visit(c.section, c.body);
}

size_t shared_chunks_end(std::string_view idrel_rel_path, std::string_view old_text, std::string_view new_text) {
  if (!is_line_kind(file_kind(idrel_rel_path))) return 0;
  // The bytes both texts begin with, compared a block at a time.
  constexpr size_t kBlock = 4096;
  const size_t most = std::min(old_text.size(), new_text.size());
  size_t shared = 0;
  while (shared + kBlock <= most && old_text.compare(shared, kBlock, new_text, shared, kBlock) == 0) shared += kBlock;
  while (shared < most && old_text[shared] == new_text[shared]) ++shared;
  // An item ends where the next "- " line begins. An item line whose start and "- " both lie in the
  // shared part begins an item in both texts, so every item before it ends there in both, alike.
  const std::string_view head = old_text.substr(0, shared);
  const size_t at = head.rfind("\n- ");
  return at == std::string_view::npos ? 0 : at + 1;
}

std::vector<IndexChunk> chunk_file(std::string_view idrel_rel_path, std::string_view text) {
  std::vector<IndexChunk> chunks;
  visit_chunks(idrel_rel_path, text, [&](std::string_view section, std::string_view body) {
    chunks.push_back(IndexChunk{std::string(section), std::string(body)});
  });
  return chunks;
}

const std::string& chunk_hash_text(std::string_view section, std::string_view body, std::string& into) {
  return into.assign(section).append(1, '\x1f').append(body);
}

std::string chunk_hash_text(const IndexChunk& chunk) {
  std::string joined;
  chunk_hash_text(chunk.section, chunk.body, joined);
  return joined;
}

std::string chunk_hash(const IndexChunk& chunk) { return short_hash(chunk_hash_text(chunk)); }

}  // namespace ulvane
