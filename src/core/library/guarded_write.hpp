// guarded_write: the one path by which anything changes files of a Library. In order: refuse in a
// read-only process; drop entries that change nothing; check every new Markdown text (UTF-8,
// frontmatter, an Idrel's tasks.md and idrel.md) and every path; commit a history batch the write
// cannot join; journal the write; write each file atomically in path order; reindex; join the batch.
// Any failure after the journal record rolls the files back and deletes the record, so the caller's
// error is true and nothing is half-written. Writer thread only; not re-entrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/library/engine.hpp"
#include "core/library/pending_writes.hpp"

namespace ulvane {

// The new write's undo id, or none when every file already held its requested content (then nothing
// at all happened).
Result<std::optional<std::string>> guarded_write(Engine& engine, PendingWrites changes, std::string_view bot,
                                                 std::string_view tool, std::optional<std::string_view> idrel,
                                                 std::string_view what,
                                                 std::optional<std::string_view> undoes = std::nullopt);

// What the writer does once a job's answer is out: commits the index's re-indexes of the job's
// writes (step 10 leaves them in the index's open transaction, seen by this connection at once) and
// re-indexes from disk any file whose re-index a failed commit rolled back. The error is the one that
// left files to repair, or that the repair met.
Status settle_index(Engine& engine);

}  // namespace ulvane
