// The start-of-work brief: its Markdown layout (render_brief) and the fitting to a token budget
// (fit_brief). Fitting renders the whole pack, and while it is over the budget makes exactly one cut
// from a fixed precedence list and renders again: oldest log lines, oldest decisions, all task details,
// last focus hits, tasks beyond the third, workflow names, then Next up, Current state and Goal halved
// one step at a time, then the last tasks. When nothing is left to cut the text comes back over the
// budget. Title, id, one-liner, rules, focus topic, task count, inbox and session id are never cut.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/packs/brief_pack.hpp"

namespace ulvane {

std::string render_brief(const BriefPack& pack);

// The last step of fit_brief: when the pack lists k fewer tasks than are open, every "lower-priority
// tasks" leaves the cut list and "<k> more open task<s> (call task_list for all)" goes to its end;
// then the pack is rendered once more.
FittedPack more_tasks_note(const BriefPack& pack, std::vector<std::string> cut);

FittedPack fit_brief(BriefPack pack, std::size_t budget);

}  // namespace ulvane
