/*
 * Renders a BriefPack as a compact primer, mostly one line per topic, and trims it to a token
 * budget. Multi-line sections are flattened by dot_join_lines or one_line before they are written.
 * fit_catch_up alternates cut_once and render_catch_up, so the returned text matches the pack as
 * last cut. The closing request depends only on the audience and takes its share of the budget in
 * each render.
 */
#include "core/packs/catch_up_text.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/text.hpp"
#include "core/formats/line_reader.hpp"
#include "core/packs/token_budget.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";

constexpr std::string_view kBotClosing =
    "Keep me updated: if you can use Ulvane, call idrel_handoff at the end; otherwise finish with an Ulvane pack.\n";
constexpr std::string_view kPasteIntro =
    "Keep me updated: when we finish, reply with an Ulvane pack so I can file it:\n"
    "Summarize this whole conversation for my project memory (Ulvane). Reply with only this block:\n";

bool blank(std::string_view s) { return trim_white_space(s).empty(); }

// The prefix must not be empty, or the loop would never end. "- - x" with "- " gives "x".
std::string_view strip_repeats(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

std::string or_none_yet(std::string text) { return blank(text) ? std::string("(none yet)") : text; }

// One cut of the precedence list, its label recorded; false when nothing is left to cut.
bool cut_once(BriefPack& pack, std::vector<std::string>& cut) {
  // The newest decision is held back here; it goes only after the older ones, the surplus tasks,
  // the key places and the workflows.
  if (pack.decisions.size() >= 2) {
    pack.decisions.erase(pack.decisions.begin());
    push_unique("older decisions", cut);
  } else if (pack.tasks.size() >= 4) {
    pack.tasks.pop_back();
    push_unique("lower-priority tasks", cut);
  } else if (!pack.key_places.empty()) {
    pack.key_places.clear();
    push_unique("key places", cut);
  } else if (!pack.workflows.empty()) {
    pack.workflows.clear();
    push_unique("workflow titles", cut);
  } else if (pack.decisions.size() == 1) {
    pack.decisions.clear();
    push_unique("decisions", cut);
  } else if (shorten_section(pack.next_up)) {
    push_unique("Next up (shortened)", cut);
  } else if (shorten_section(pack.current_state)) {
    push_unique("Where things stand (shortened)", cut);
  } else if (!pack.tasks.empty()) {
    // These are the last three tasks. The label may already be recorded by the earlier task cut,
    // and push_unique keeps it single.
    pack.tasks.pop_back();
    push_unique("lower-priority tasks", cut);
  } else if (shorten_section(pack.goal) || shorten_section(pack.what)) {
    // The goal goes first even while the one-liner is what the primer shows.
    push_unique("What this is (shortened)", cut);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string dot_join_lines(std::string_view text) {
  std::vector<std::string_view> items;
  LineReader reader(text);
  for (std::string_view line; reader.next(line);) {
    // Dashes go before stars, so "- * a" becomes "a" while "* - a" becomes "- a".
    std::string_view item = strip_repeats(strip_repeats(trim_white_space(line), "- "), "* ");
    item = trim_white_space(item);
    if (!item.empty()) items.push_back(item);
  }
  return fmt::format("{}", fmt::join(items, kDot));
}

std::vector<std::string> task_texts(const std::vector<BriefTask>& tasks) {
  std::vector<std::string> out;
  out.reserve(tasks.size());
  for (const BriefTask& t : tasks) out.emplace_back(strip_repeats(t.line, "- [ ] "));
  return out;
}

std::string render_catch_up(const BriefPack& pack, CatchUpAudience audience) {
  std::string out = fmt::format("# Catch-up: {} (from Ulvane, {})\n", pack.title, pack.date);
  // The goal stands in when there is no one-line summary.
  out += fmt::format("What this is: {}\n", one_line(or_none_yet(pack.what.empty() ? pack.goal : pack.what)));
  // What this is, Rules and Where things stand are written even when empty, with "(none yet)"; the
  // optional lines below are left out instead.
  out += fmt::format("Rules: {}\n", or_none_yet(dot_join_lines(pack.rules)));
  out += fmt::format("Where things stand: {}\n", one_line(or_none_yet(pack.current_state)));
  if (!blank(pack.next_up)) out += fmt::format("Next up: {}\n", dot_join_lines(pack.next_up));
  if (!pack.decisions.empty()) out += fmt::format("Recent decisions: {}\n", fmt::join(pack.decisions, kDot));
  if (!pack.tasks.empty()) {
    std::vector<std::string> items = task_texts(pack.tasks);
    if (pack.open_total > pack.tasks.size()) {
      // With 14 open and 10 listed, the line ends in "+4 more (task_list)".
      items.push_back(fmt::format("+{} more (task_list)", pack.open_total - pack.tasks.size()));
    }
    out += fmt::format("Open tasks: {}\n", fmt::join(items, kDot));
  }
  if (!blank(pack.key_places)) out += fmt::format("Key places: {}\n", dot_join_lines(pack.key_places));
  if (!pack.workflows.empty()) out += fmt::format("Workflows: {}\n", fmt::join(pack.workflows, kDot));
  if (audience == CatchUpAudience::paste) {
    out += kPasteIntro;
    out += kUlvanePackTemplate;
    out += '\n';
  } else {
    out += kBotClosing;
  }
  return out;
}

FittedPack fit_catch_up(BriefPack pack, CatchUpAudience audience, std::size_t budget) {
  // Raised before any cut, so tasks removed later are still counted in the "+k more" item.
  pack.open_total = std::max(pack.open_total, pack.tasks.size());
  std::vector<std::string> cut;
  // Rendered once up front: a primer already within budget is returned with an empty cut list. If
  // cut_once runs out of cuts, the last text is returned over budget.
  std::string text = render_catch_up(pack, audience);
  while (estimate_tokens(text) > budget && cut_once(pack, cut)) text = render_catch_up(pack, audience);
  return FittedPack{std::move(text), std::move(cut)};
}

}  // namespace ulvane
