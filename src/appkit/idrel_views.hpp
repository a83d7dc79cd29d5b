// The four operations that build a view from Library replies instead of passing one on: the Idrel
// cards with their look and waiting work, an Idrel's decisions newest first, its log months split
// into entries, and its workflow files parsed. The calls of one view are made one after another; the
// first that fails ends the view with its text (a failed `styles` or `pending` only degrades the
// cards). Odd shapes in a reply read as absent values, never as failures. Nothing is cached.
#pragma once

#include <string_view>

#include "appkit/library_calls.hpp"

namespace ulvane {

// {idrels, default_style, styles, rules_pending}. An `idrel_list` element that is not an object
// makes no card.
AppAnswer idrels_view(AppCore& core);
// {idrel, decisions}.
AppAnswer decisions_view(AppCore& core, const Json& args);
// {idrel, months}: each log/<7 bytes>.md file as {month, path, lines}, greatest month first.
AppAnswer log_view(AppCore& core, const Json& args);
// {idrel, workflows}: each workflows/ file as {path, title, triggers, steps, gotchas}, in list order.
AppAnswer workflows_view(AppCore& core, const Json& args);

// A log file's list lines as entries {when, bot, kind, text}: lines that begin "- ", with every
// leading "- " taken off, split at " · " into at most four fields; a line of fewer fields has the
// whole line as read for its `text`.
Json log_entries(std::string_view text);

}  // namespace ulvane
