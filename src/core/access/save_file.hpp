// save_file: the desktop app's file editor saves one whole Idrel file. The app sends the hash of the
// text it opened (or "new" for a file it creates); a file changed since then is a conflict carrying
// the text on disk and the diff to the app's text, and nothing is written. The text is stored with LF
// line ends and a final newline through the guarded write (tool "app_edit"), so it is one undo step.
// Archived files, files over 512 KB, secrets, paths that leave the Idrel and an idrel.md without its
// frontmatter are refused. An administration command, run in an admin job on the writer thread.
#pragma once

#include <cstddef>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;
struct Caller;

inline constexpr std::size_t kSaveFileCap = 524'288;  // bytes, after CR LF became LF

// Arguments `idrel`, `path`, `content`, `base_hash` (each a required text, read in that order). Reply:
// the write reply (`hash` of the stored text) plus "saved": true.
Result<Json> save_file(Engine& engine, const Caller& caller, const Json& args);

}  // namespace ulvane
