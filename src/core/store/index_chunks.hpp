// How an Idrel file is cut into search chunks. The task board, the inbox and the month logs give one
// chunk per "- " item (indented lines join their item); every other file one chunk per "## " or
// "### " section, with the text before the first heading as a chunk with an empty section. Pure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

struct IndexChunk {
  std::string section;
  std::string body;

  bool operator==(const IndexChunk&) const = default;
};

std::vector<IndexChunk> chunk_file(std::string_view idrel_rel_path, std::string_view text);

// The chunks of chunk_file, in the same order, as views that last only for the call: the index
// looks each one up among the chunks it holds and copies only the new ones.
using ChunkVisitor = std::function<void(std::string_view section, std::string_view body)>;
void visit_chunks(std::string_view idrel_rel_path, std::string_view text, const ChunkVisitor& visit);

// For a text that replaces `old_text` in the same file: a line start before which both texts hold the
// same chunks, and at which a chunk of each begins; 0 when no such line is known (the file is cut by
// sections, or the texts differ early). A month log with a line appended gives the start of its last
// old item.
size_t shared_chunks_end(std::string_view idrel_rel_path, std::string_view old_text, std::string_view new_text);
// The chunks of visit_chunks that begin at or after `from`, a value of shared_chunks_end (0: all).
void visit_chunks_from(std::string_view idrel_rel_path, std::string_view text, size_t from, const ChunkVisitor& visit);

// Section, U+001F and body: the text a chunk's hash is taken of.
std::string chunk_hash_text(const IndexChunk& chunk);
// The same text into `into`, whose buffer is reused from one chunk to the next.
const std::string& chunk_hash_text(std::string_view section, std::string_view body, std::string& into);
// short_hash of chunk_hash_text: how the index knows a chunk it already holds.
std::string chunk_hash(const IndexChunk& chunk);

// "T-" and the digits of the first whole-word T-<digits> in the line; none without one.
std::optional<std::string> task_ids_in(std::string_view line);

}  // namespace ulvane
