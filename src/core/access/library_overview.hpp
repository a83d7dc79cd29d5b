// The file browser's view of one Idrel: every .md file (as walk_files finds them: no dot-names, no
// folder named "archive", no links) with its group, size, word count, size-meter cap, first
// meaningful line, local modified time and hash, in byte order of paths. Reads only, records no
// event; the administration command `files`, run in an admin job on the writer thread.
#pragma once

#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;

// The first meaningful line of a body: each line trimmed, stripped of its leading "#" characters,
// then of its leading ">" characters, trimmed again; the first that is left non-empty, else "".
std::string first_meaningful_line(std::string_view body);

// {"files": [{"bytes", "cap", "first_line", "group", "hash", "kind", "modified", "path", "words"}],
// "idrel", "ok": true, "title"}. Only regular files are read: anything else, like a file that cannot
// be read or is not UTF-8, is listed as the empty text. Fails only when the name finds no Idrel.
Result<Json> library_overview(Engine& engine, std::string_view idrel_name);

}  // namespace ulvane
