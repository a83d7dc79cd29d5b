/*
 * Lays a BriefPack out as Markdown and shrinks it until the estimated token count meets the
 * budget. fit_brief owns its copy of the pack, so cut_once can edit it freely between renders. The
 * pack's open_total stays fixed while tasks are removed, which is how the rendered text and the
 * final cut list can both say how many open tasks are not shown.
 */
#include "core/packs/brief_text.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/text.hpp"
#include "core/packs/token_budget.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";
// more_tasks_note erases this label by exact match, so both task cuts must record this same
// constant.
constexpr std::string_view kLowerTasks = "lower-priority tasks";

std::string more_open_tasks(std::size_t k) {
  return fmt::format("{} more open task{} (call task_list for all)", k, k == 1 ? "" : "s");
}

// A section that is empty or only white space keeps its heading and shows "(none yet)"; other text
// goes in untrimmed.
void append_section(std::string& out, std::string_view heading, std::string_view text) {
  out += "\n## ";
  out += heading;
  out += '\n';
  out += trim_white_space(text).empty() ? std::string_view("(none yet)") : text;
  out += '\n';
}

bool has_details(const BriefPack& pack) {
  return std::any_of(pack.tasks.begin(), pack.tasks.end(), [](const BriefTask& t) { return !t.details.empty(); });
}

// One cut of the precedence list, its label recorded; false when nothing is left to cut.
bool cut_once(BriefPack& pack, std::vector<std::string>& cut) {
  if (!pack.log.empty()) {
    pack.log.erase(pack.log.begin());
    push_unique("old log lines", cut);
  } else if (!pack.decisions.empty()) {
    pack.decisions.erase(pack.decisions.begin());
    push_unique("older decisions", cut);
  } else if (has_details(pack)) {
    for (BriefTask& t : pack.tasks) t.details.clear();
    push_unique("task details", cut);
  } else if (!pack.focus_hits.empty()) {
    pack.focus_hits.pop_back();
    push_unique("focus matches", cut);
  } else if (pack.tasks.size() >= 4) {
    // At three tasks this step stops applying, and the last three go only after the goal can
    // shrink no further.
    pack.tasks.pop_back();
    push_unique(kLowerTasks, cut);
  } else if (!pack.workflows.empty()) {
    pack.workflows.clear();
    push_unique("workflow titles", cut);
  } else if (shorten_section(pack.next_up)) {
    // The condition did the shortening; only the label is left to record.
    push_unique("Next up (shortened)", cut);
  } else if (shorten_section(pack.current_state)) {
    push_unique("Current state (shortened)", cut);
  } else if (shorten_section(pack.goal)) {
    push_unique("Goal (shortened)", cut);
  } else if (!pack.tasks.empty()) {
    pack.tasks.pop_back();
    push_unique(kLowerTasks, cut);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string render_brief(const BriefPack& pack) {
  std::string out = fmt::format("# Brief: {} ({})\n", pack.title, pack.id);
  if (!pack.what.empty()) out += fmt::format("> {}\n", pack.what);
  append_section(out, "Goal", pack.goal);
  append_section(out, "Rules (follow these)", pack.rules);
  append_section(out, "Current state", pack.current_state);
  append_section(out, "Next up", pack.next_up);
  // A pack rendered without fit_brief may carry an open_total below its listed tasks, so the
  // larger number is shown.
  const std::size_t n = std::max(pack.open_total, pack.tasks.size());
  out += fmt::format("\n## Open tasks ({})\n", n);
  if (n == 0) out += "(none)\n";
  for (const BriefTask& t : pack.tasks) {
    out += t.line;
    out += '\n';
    for (const std::string& d : t.details) out += fmt::format("  {}\n", d);
  }
  if (pack.open_total > pack.tasks.size()) {
    out += fmt::format("...and {}\n", more_open_tasks(pack.open_total - pack.tasks.size()));
  }
  if (!pack.decisions.empty()) {
    out += "\n## Recent decisions\n";
    for (const std::string& d : pack.decisions) out += fmt::format("- {}\n", d);
  }
  if (!pack.log.empty()) {
    out += "\n## Recent log\n";
    for (const std::string& l : pack.log) {
      out += l;
      out += '\n';
    }
  }
  if (pack.focus && !pack.focus_hits.empty()) {
    out += fmt::format("\n## Focus: {}\n", *pack.focus);
    for (const std::string& m : pack.focus_hits) out += fmt::format("- {}\n", m);
  }
  if (!pack.workflows.empty()) out += fmt::format("\n## Workflows\n{}\n", fmt::join(pack.workflows, kDot));
  out += fmt::format("\nInbox: {} waiting \xC2\xB7 session_id: {}\n", pack.inbox, pack.session_id);
  out += "At the end call idrel_handoff with a summary and next steps.\n";
  return out;
}

FittedPack more_tasks_note(const BriefPack& pack, std::vector<std::string> cut) {
  if (pack.open_total > pack.tasks.size()) {
    // With 14 open and 10 listed, the label is replaced by "4 more open tasks (call task_list for
    // all)". That note is added even when nothing was cut, because loading may already have
    // limited the list.
    std::erase(cut, kLowerTasks);
    cut.push_back(more_open_tasks(pack.open_total - pack.tasks.size()));
  }
  return FittedPack{render_brief(pack), std::move(cut)};
}

FittedPack fit_brief(BriefPack pack, std::size_t budget) {
  // Must come before the first cut: with five tasks and an open_total of 0, it becomes 5, so
  // cutting down to three still reports 2 more.
  pack.open_total = std::max(pack.open_total, pack.tasks.size());
  std::vector<std::string> cut;
  // The budget is tested first, so a pack that fits is never cut.
  while (estimate_tokens(render_brief(pack)) > budget && cut_once(pack, cut)) {
  }
  return more_tasks_note(pack, std::move(cut));
}

}  // namespace ulvane
