// undo: takes one earlier change of the Library back as a new guarded write of its own (tool "undo",
// `undoes` = the id), so the undo can be undone in turn. The change comes from the undo journal (its
// texts from the row, or from the history's blobs once compacted) or, for an id the journal does not
// hold, from a history commit of at least 7 hex digits taken back against its parent. Each file gets
// its earlier text again, merged around later writes; a later write in the same place refuses the
// whole undo with nothing written. The stamps of idrel.md (updated, updated_by) are not content: they
// neither conflict nor count as something to undo, and an undo that writes stamps idrel.md afresh.
// The folders the change made go with the files it made in them, once nothing else is in them.
// Only a file that is not there counts as missing: any other read failure is a disk error. Once the
// new write exists the call answers ok; a failure to record the chain in the journal or to commit
// comes back as `warning` (the writer retries the commit).
// Reached by the desktop app's administration command `undo`. Writer thread only.
#pragma once

#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;

// {"idrel" (or null), "ok": true, "paths", "undid", "undo_id"} and "warning" when the write was made
// but a later step failed.
Result<Json> undo(Engine& engine, std::string_view bot, std::string_view undo_id);

}  // namespace ulvane
