// The token estimate and the two fitters on hand-built packs: what goes first, the cut labels, the
// task note, and the smallest texts that a budget of 0 leaves.
#include <gtest/gtest.h>

#include "core/base/text.hpp"
#include "core/packs/brief_text.hpp"
#include "core/packs/catch_up_text.hpp"
#include "core/packs/token_budget.hpp"

namespace ulvane {
namespace {

using Labels = std::vector<std::string>;
// Three bytes in UTF-8 but one character, so a text that is only this counts as length 1.
const std::string kEll = "\xE2\x80\xA6";

// The id has two fixed zeros, so n must stay below 10 to keep the three-digit form that the tests
// look for.
BriefTask task(int n, std::vector<std::string> details = {}) {
  return BriefTask{"- [ ] T-00" + std::to_string(n) + " task " + std::to_string(n), std::move(details)};
}

// The base pack has short text in every main section and no tasks, log, decisions or workflows, so
// each test adds just the parts it wants to see cut. At under 40 characters, each section here
// shrinks to the ellipsis in one step.
BriefPack small_pack() {
  BriefPack p;
  p.id = "web";
  p.title = "Web";
  p.what = "A site";
  p.goal = "Ship it";
  p.rules = "- Be kind";
  p.current_state = "Building";
  p.next_up = "Deploy";
  p.date = "2026-12-14";
  p.session_id = "S-1";
  return p;
}

TEST(TokenBudget, EstimateCountsCharacters) {
  struct Case {
    std::string text;
    std::size_t tokens;
  };
  // The last case is eight characters of three bytes each: 8 / 4 gives 2, where counting the 24
  // bytes would give 6. The 401 characters show the rounding up, to 101.
  const std::vector<Case> cases = {
      {"", 0}, {"a", 1}, {"abcd", 1}, {"abcde", 2}, {std::string(401, 'x'), 101},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(estimate_tokens(c.text), c.tokens) << c.text;
}

// Over 40 characters a section is cut to half, rounded down and with the ellipsis counted in; at
// 40 or less it becomes the ellipsis alone. Empty text and a lone ellipsis return false, and that
// is what lets a loop over this function end.
TEST(TokenBudget, ShortenSectionHalvesByCharacters) {
  struct Case {
    std::string text;
    std::vector<std::size_t> lengths;  // characters after each call that changes the text
  };
  const std::vector<Case> cases = {
      {std::string(90, 'a'), {45, 22, 1}},
      {std::string(41, 'a'), {20, 1}},
      {std::string(40, 'a'), {1}},
      {"", {}},
      {kEll, {}},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    std::vector<std::size_t> got;
    while (shorten_section(text)) got.push_back(char_count(text));
    EXPECT_EQ(got, c.lengths) << c.text;
    if (!c.lengths.empty()) {
      EXPECT_EQ(text, kEll);
    }
  }
  std::string ninety(90, 'n');
  ASSERT_TRUE(shorten_section(ninety));
  // 90 / 2 = 45 characters, of which the last is the ellipsis, so 44 of the text remain.
  EXPECT_EQ(ninety, std::string(44, 'n') + kEll);
}

// The comparison is exact, case included, and a new label goes to the end, so the list keeps the
// order of the cuts.
TEST(TokenBudget, PushUnique) {
  Labels cut = {"a"};
  push_unique("a", cut);
  push_unique("A", cut);
  EXPECT_EQ(cut, (Labels{"a", "A"}));
}

TEST(FitBrief, SixTasksLoseThreeFromTheEndAndKeepWorkflows) {
  BriefPack p = small_pack();
  for (int i = 1; i <= 6; ++i) p.tasks.push_back(task(i));
  p.open_total = 6;
  p.workflows = {"Alpha", "render"};
  // The budget is the exact size of the wanted result, so the fitter must stop right there.
  // open_total stays 6 in this copy, and the renderer takes the note of 3 more from 6 - 3.
  BriefPack three = p;
  three.tasks.resize(3);
  const std::size_t budget = estimate_tokens(render_brief(three));
  const FittedPack f = fit_brief(p, budget);
  // There was no log, decision or detail to give up, and a step that removes nothing leaves no
  // label.
  EXPECT_EQ(f.cut, (Labels{"3 more open tasks (call task_list for all)"}));
  EXPECT_EQ(f.text, render_brief(three));
  EXPECT_NE(f.text.find("## Workflows\nAlpha \xC2\xB7 render\n"), std::string::npos);
  EXPECT_NE(f.text.find("...and 3 more open tasks (call task_list for all)\n"), std::string::npos);
  EXPECT_EQ(f.text.find("T-004"), std::string::npos);
}

TEST(FitBrief, CutOrderLabelsAndTheFocusBlock) {
  BriefPack p = small_pack();
  p.log = {"- l1", "- l2", "- l3", "- l4", "- l5"};
  p.decisions = {"D-001 · one", "D-002 · two"};
  p.tasks = {task(1, {"detail a"}), task(2)};
  p.focus = "login";
  p.focus_hits = {"idrel.md#Goal: login one", "tasks.md#T-001: login two"};
  p.workflows = {"deploy"};

  // Enough room for everything but the log and one focus hit.
  BriefPack target = p;
  // Decisions and task details are taken out of the target as well, because they go before the
  // focus matches do. With only two tasks, the step that trims the list down to three has nothing
  // to do.
  target.log.clear();
  target.decisions.clear();
  for (BriefTask& t : target.tasks) t.details.clear();
  target.focus_hits.pop_back();
  FittedPack f = fit_brief(p, estimate_tokens(render_brief(target)));
  EXPECT_EQ(f.cut, (Labels{"old log lines", "older decisions", "task details", "focus matches"}));
  EXPECT_NE(f.text.find("## Focus: login\n- idrel.md#Goal: login one\n"), std::string::npos);

  // When the last hit goes, its heading must go with it. The workflows come later in the order, so
  // they are still in the text compared below.
  target.focus_hits.clear();
  f = fit_brief(p, estimate_tokens(render_brief(target)));
  EXPECT_EQ(f.text.find("## Focus"), std::string::npos);
  EXPECT_EQ(f.text, render_brief(target));

  // Fits at once: unchanged, nothing cut; with a task left out by the loader, only the note.
  EXPECT_EQ(fit_brief(p, 100000).cut, Labels{});
  // open_total was left at its default, below the two listed tasks, and this must give no note at
  // all.
  EXPECT_EQ(fit_brief(p, 100000).text, render_brief(p));
  BriefPack eleven = p;
  // Three open and two listed leave one, which also checks the singular wording of the note.
  eleven.open_total = 3;
  EXPECT_EQ(fit_brief(eleven, 100000).cut, (Labels{"1 more open task (call task_list for all)"}));
}

// A budget that can't be met is no error: the fitter cuts until nothing more can go and returns a
// text above the budget. The title, description, Rules, section headings and closing lines
// survive, while log, decisions and workflows vanish with their headings.
TEST(FitBrief, BudgetZeroLeavesTheSmallestBrief) {
  BriefPack p = small_pack();
  p.goal = std::string(50, 'g');
  p.next_up = std::string(90, 'n');
  p.current_state = "";
  p.tasks = {task(1, {"d"}), task(2), task(3), task(4)};
  p.open_total = 5;
  p.log = {"- 2026-12-01 09:00 · bot · did · x"};
  p.decisions = {"D-001 · 2026-12-01 · Keep it"};
  p.workflows = {"deploy"};
  p.inbox = 2;
  const FittedPack f = fit_brief(p, 0);
  EXPECT_EQ(f.text,
            "# Brief: Web (web)\n> A site\n"
            "\n## Goal\n" + kEll + "\n"
            "\n## Rules (follow these)\n- Be kind\n"
            "\n## Current state\n(none yet)\n"
            "\n## Next up\n" + kEll + "\n"
            "\n## Open tasks (5)\n...and 5 more open tasks (call task_list for all)\n"
            "\nInbox: 2 waiting \xC2\xB7 session_id: S-1\n"
            "At the end call idrel_handoff with a summary and next steps.\n");
  // Next up goes 90, 45, 22, 1 and Goal 50, 25, 1, yet each has one label, as labels don't repeat.
  // Current state was empty, so it has none. All four tasks are gone, and the note counts the full
  // 5.
  EXPECT_EQ(f.cut, (Labels{"old log lines", "older decisions", "task details", "workflow titles",
                           "Next up (shortened)", "Goal (shortened)", "5 more open tasks (call task_list for all)"}));
}

TEST(RenderBrief, EmptyPack) {
  BriefPack p;
  p.id = "x";
  p.title = "X";
  // Rules made only of white space count as empty and print the placeholder. The empty description
  // has no placeholder: its line is left out.
  p.rules = " \n ";
  EXPECT_EQ(render_brief(p),
            "# Brief: X (x)\n\n## Goal\n(none yet)\n\n## Rules (follow these)\n(none yet)\n"
            "\n## Current state\n(none yet)\n\n## Next up\n(none yet)\n\n## Open tasks (0)\n(none)\n"
            "\nInbox: 0 waiting \xC2\xB7 session_id: \nAt the end call idrel_handoff with a summary and next steps.\n");
}

// Joining drops blank lines, indentation and line ends, and takes off one bullet mark per line, so
// a second dash stays as text. Task texts are different: there every leading checkbox goes, and
// the details are left behind.
TEST(CatchUp, LineFunctions) {
  EXPECT_EQ(dot_join_lines("- a\n\n* b\n  - c"), "a \xC2\xB7 b \xC2\xB7 c");
  EXPECT_EQ(dot_join_lines("* - x\r\n- - y"), "- x \xC2\xB7 y");
  EXPECT_EQ(dot_join_lines(" \n"), "");
  EXPECT_EQ(task_texts({BriefTask{"- [ ] - [ ] T-001 a", {}}, BriefTask{"T-002 b", {"d"}}}),
            (Labels{"T-001 a", "T-002 b"}));
}

// The description is empty so that the goal has to stand in for it, and the goal has ragged white
// space to be folded. Five tasks of seven open give the +2 more note, and their details must not
// show up in a primer.
BriefPack catch_up_pack() {
  BriefPack p = small_pack();
  p.what = "";
  p.goal = "Ship   the\nsite";
  p.rules = "- one\n- two\n- three";
  p.key_places = "- src/\n- docs/";
  p.workflows = {"Alpha", "render"};
  for (int i = 1; i <= 5; ++i) p.decisions.push_back("D-00" + std::to_string(i) + " · d" + std::to_string(i));
  for (int i = 1; i <= 5; ++i) p.tasks.push_back(task(i, {"hidden detail"}));
  p.open_total = 7;
  return p;
}

TEST(CatchUp, RenderAndAudiences) {
  const BriefPack p = catch_up_pack();
  const std::string bot = render_catch_up(p, CatchUpAudience::bot);
  EXPECT_EQ(bot,
            "# Catch-up: Web (from Ulvane, 2026-12-14)\n"
            "What this is: Ship the site\n"
            "Rules: one \xC2\xB7 two \xC2\xB7 three\n"
            "Where things stand: Building\n"
            "Next up: Deploy\n"
            "Recent decisions: D-001 \xC2\xB7 d1 \xC2\xB7 D-002 \xC2\xB7 d2 \xC2\xB7 D-003 \xC2\xB7 d3 \xC2\xB7 D-004 \xC2\xB7 d4"
            " \xC2\xB7 D-005 \xC2\xB7 d5\n"
            "Open tasks: T-001 task 1 \xC2\xB7 T-002 task 2 \xC2\xB7 T-003 task 3 \xC2\xB7 T-004 task 4 \xC2\xB7 T-005 task 5"
            " \xC2\xB7 +2 more (task_list)\n"
            "Key places: src/ \xC2\xB7 docs/\n"
            "Workflows: Alpha \xC2\xB7 render\n"
            "Keep me updated: if you can use Ulvane, call idrel_handoff at the end; otherwise finish with an Ulvane pack.\n");
  const std::string paste = render_catch_up(p, CatchUpAudience::paste);
  // The two audiences may differ only from this point on, so everything before it is compared byte
  // for byte.
  const std::size_t closing = bot.find("Keep me updated: ");
  EXPECT_EQ(paste.substr(0, closing), bot.substr(0, closing));
  EXPECT_TRUE(paste.substr(closing).starts_with(
      "Keep me updated: when we finish, reply with an Ulvane pack so I can file it:\nSummarize this whole"));
  EXPECT_TRUE(paste.ends_with("Leave out passwords, API keys and personal details.\n"));

  // Description, Rules and Where things stand print a placeholder when empty, while the other
  // lines disappear. That holds for the task line too, even with open_total at 3, because there is
  // no task to name.
  BriefPack bare;
  bare.title = "B";
  bare.date = "d";
  bare.open_total = 3;
  EXPECT_EQ(render_catch_up(bare, CatchUpAudience::bot),
            "# Catch-up: B (from Ulvane, d)\nWhat this is: (none yet)\nRules: (none yet)\n"
            "Where things stand: (none yet)\nKeep me updated: if you can use Ulvane, call idrel_handoff at the end; "
            "otherwise finish with an Ulvane pack.\n");
}

TEST(CatchUp, FiveDecisionsUnderATightBudget) {
  BriefPack p = catch_up_pack();
  p.what = "A site";
  // Room for everything except the four oldest decisions.
  BriefPack one = p;
  // Only the last decision, the newest, is kept: D-005. Dropping the four before it is one step
  // with one label.
  one.decisions.erase(one.decisions.begin(), one.decisions.end() - 1);
  FittedPack f = fit_catch_up(p, CatchUpAudience::bot, estimate_tokens(render_catch_up(one, CatchUpAudience::bot)));
  EXPECT_EQ(f.cut, Labels{"older decisions"});
  EXPECT_NE(f.text.find("Recent decisions: D-005 \xC2\xB7 d5\n"), std::string::npos);

  f = fit_catch_up(p, CatchUpAudience::bot, 0);
  // The description goes last, after everything else that can shrink. The Rules have no label
  // because they are kept whole even at budget 0.
  EXPECT_EQ(f.cut, (Labels{"older decisions", "lower-priority tasks", "key places", "workflow titles", "decisions",
                           "Next up (shortened)", "Where things stand (shortened)", "What this is (shortened)"}));
  EXPECT_EQ(f.text,
            "# Catch-up: Web (from Ulvane, 2026-12-14)\nWhat this is: " + kEll +
                "\nRules: one \xC2\xB7 two \xC2\xB7 three\nWhere things stand: " + kEll + "\nNext up: " + kEll +
                "\nKeep me updated: if you can use Ulvane, call idrel_handoff at the end; otherwise finish with an "
                "Ulvane pack.\n");
  // The paste primer is longer, so the same budget may cost it more.
  EXPECT_GT(fit_catch_up(p, CatchUpAudience::paste, 0).text.size(), f.text.size());
}

}  // namespace
}  // namespace ulvane
