// The small services the app's operations share: a required text argument with the one message the
// UI shows, a core error as the UI shows it, an Idrel's decisions.md as the list the `decisions`
// operation answers, and an Idrel-scoped administration command run through the app's Backend.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/base/caller.hpp"
#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

class Backend;

// The string member `key` of an object, copied (an empty one too); any other case, a missing member
// or one of another type alike, is "'<key>' is missing.".
std::expected<std::string, std::string> required_str_arg(const Json& args, std::string_view key);

// What the UI shows for a failed call: the conflict sentence, or the error's message unchanged.
std::string error_text(CoreError error);

// The entries of a decisions.md text, newest first: one object per "### " heading with `id`, `date`,
// `title`, `decision`, `why`, `by`, `superseded_by` and, once such a line is seen, `supersedes`.
// Unrecognised lines are skipped; never fails.
Json decision_entries(std::string_view text);

// Runs the administration command `command` through the Backend with a copy of `args` whose `idrel`
// is the one read from `args`; a missing `idrel` is answered without touching the Backend. Blocks
// until the Backend answers; its error comes back as the text the UI shows.
std::expected<Json, std::string> idrel_op(Backend& backend, const Caller& caller, std::string_view command,
                                          const Json& args);

}  // namespace ulvane
