// The small services the app's operations share: a required text argument with the one message the
// UI shows, a core error as the UI shows it, an Idrel's decisions.md as the list the `decisions`
// operation answers, and an Idrel-scoped administration command run through the app's Backend.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct AppCore;

// The lines of a text at each LF, a CR right before the LF dropped with it; a last line without LF
// is kept whole. An empty text has no lines.
std::vector<std::string_view> split_lf_lines(std::string_view text);

// The text split at each " · " (blank, U+00B7, blank) into at most `max_parts` (at least 1) parts, the
// last keeping any further separators. Always at least one part.
std::vector<std::string_view> split_dot_fields(std::string_view text, std::size_t max_parts);

// The string member `key` of an object, copied (an empty one too); any other case, a missing member
// or one of another type alike, is "'<key>' is missing.".
std::expected<std::string, std::string> required_str_arg(const Json& args, std::string_view key);

// What the UI shows for a failed call: the conflict sentence, or the error's message unchanged.
std::string error_text(CoreError error);

// The entries of a decisions.md text, newest first: one object per "### " heading with `id`, `date`,
// `title`, `decision`, `why`, `by`, `superseded_by` and, once such a line is seen, `supersedes`.
// Unrecognised lines are skipped; never fails.
Json decision_entries(std::string_view text);

// Runs the administration command `command` (app_admin) with a copy of `args` whose `idrel` is the
// one read from `args`; a missing `idrel` is answered without a call. Blocks until the Library
// answers; its error comes back as the text the UI shows.
std::expected<Json, std::string> idrel_op(AppCore& core, std::string_view command, const Json& args);

}  // namespace ulvane
