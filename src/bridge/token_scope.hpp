// How the token rules read stored texts: a scope reduced to its ASCII letters and digits, and the
// key under which two Idrel list entries name the same Idrel. Pure functions; none touches a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace ulvane {

// "read-only" or "read-write" for any spelling that reduces to readonly or readwrite (Read Only,
// READ_WRITE); invalid "scope must be read-only or read-write." otherwise.
Result<std::string> parse_scope(std::string_view text);
// True exactly when the text reduces to readwrite; every other stored scope counts as read-only.
bool scope_is_read_write(std::string_view text);
// None for "*" and for a text without an ASCII letter or digit (both after trimming), else the
// slug of the trimmed text.
std::optional<std::string> idrel_slug_key(std::string_view text);

}  // namespace ulvane
