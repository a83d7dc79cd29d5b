// Idrel-relative paths as text: cleaning the path a caller names, the kind of an Idrel file, and the
// Library-relative form. Pure functions; nothing touches the disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace ulvane {

// The longest file or folder name the file systems we run on accept (NAME_MAX), in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Trims, turns "\" into "/", drops leading "./" and "." parts, and refuses empty, absolute, "..",
// hidden, Windows-unusable (device names, a trailing blank or ".", control characters) and non-.md
// paths with the user-facing texts, and a part longer than kMaxFileNameBytes as invalid. The result
// keeps the caller's letter case.
Result<std::string> clean_rel_path(std::string_view path);

// invalid "Path is not valid text.": a path part that is not valid UTF-8.
CoreError invalid_path_error();

// A path or file name ends in ".md", ASCII case ignored: the one test of a Markdown file, shared by the
// path check, the content checks of a write, the index, the folder walks and the workflow matcher, so a
// file the tools accept is a file they check, find and list.
bool is_markdown_path(std::string_view path);

// "workflow", "log", "task", "inbox", "idrel", "decision" or "other" (exact, case-sensitive).
std::string file_kind(std::string_view idrel_rel_path);

// The path inside its Idrel for "projects/<folder>/<rest>", else the path unchanged.
std::string idrel_inner_path(std::string_view library_rel_path);

}  // namespace ulvane
