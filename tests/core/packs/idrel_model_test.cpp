// The Idrel model the brief and the primer are built from, on a real Library folder: what each file
// gives the pack, the limits, the overlay, the read errors, and the small shared readers.
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "core/library/pending_writes.hpp"
#include "core/ops/ops_library.hpp"
#include "core/packs/brief_text.hpp"
#include "core/packs/idrel_model.hpp"

namespace ulvane::ops_test {
namespace {

using Strings = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

// Both the front matter title and the heading say "X", so a case that expects "Title given" proves
// the pack takes its title from the argument.
constexpr const char* kIdrel = "---\ntitle: X\n---\n# X\n\n## Goal\ng\n";

// Both ends are included, so 1 to 3 gives three entry lines after the heading. The number ending
// each line lets a check tell which lines a limit kept.
std::string log_lines(const char* month, int from, int to) {
  std::string out = std::string("# Log ") + month + "\n\n";
  for (int i = from; i <= to; ++i) out += std::string("- ") + month + " · bot · did · line " + std::to_string(i) + "\n";
  return out;
}

// Blocks run from oldest to newest, numbered 1 to 5, and the number is also the month and the
// entry count. Block 4 covers 2026-04-01 to 2026-04-09 with "sum 4", which is how a check
// recognises it. The hard-coded "0" before the month keeps this to single digits.
std::string summary_of_five() {
  std::string out = "# Earlier, in short\nheader\n";
  for (int i = 1; i <= 5; ++i) {
    out += "\n## Log " + std::to_string(i) + " · " + std::to_string(i) + " entries · R-" + std::to_string(i) +
           "\nFrom 2026-0" + std::to_string(i) + "-01 to 2026-0" + std::to_string(i) + "-09. S.\nsum " +
           std::to_string(i) + "\n";
  }
  return out;
}

// Comparing the whole list checks order, count and text in one go.
Strings task_lines(const BriefPack& p) {
  Strings out;
  for (const BriefTask& t : p.tasks) out.push_back(t.line);
  return out;
}

TEST(IdrelModel, WhatEachFileGivesThePack) {
  struct Case {
    const char* name;
    // Keys are paths below projects/x.
    Files files;
    // Limits, handed to load_idrel_md in this order.
    std::size_t tasks, decisions, log;
    std::function<void(const BriefPack&)> check;
  };
  const std::vector<Case> cases = {
      {"bare idrel", {}, 10, 5, 10,
       [](const BriefPack& p) {
         EXPECT_TRUE(p.tasks.empty());
         EXPECT_EQ(p.open_total, 0u);
         EXPECT_TRUE(p.decisions.empty() && p.log.empty() && p.workflows.empty());
         EXPECT_EQ(p.inbox, 0u);
         EXPECT_EQ(p.goal, "g");
         // No file of this case holds the date, so it has to come by way of the fixture's engine.
         EXPECT_EQ(p.date, "2026-12-14");
         EXPECT_EQ(p.title, "Title given");
         EXPECT_FALSE(p.focus);
       }},
      {"priorities and counted tasks",
       {{"tasks.md", "## Open\n- [ ] T-1 c · p3\n- [ ] T-2 n\nplain\n- [x] T-3 checked\n- [ ] T-4 a · p1\n## Done\n"}},
       2, 5, 10,
       [](const BriefPack& p) {
         // T-1 (p3), T-2 (no priority) and T-4 (p1) are open. The order is p1, then none, then p3,
         // so the limit of 2 drops T-1 although it comes first in the file. Ids come out padded to
         // three digits.
         EXPECT_EQ(task_lines(p), (Strings{"- [ ] T-004 a · p1", "- [ ] T-002 n"}));
         // Counted before the limit cuts: T-1, T-2 and T-4. The plain line and the checked T-3
         // don't count.
         EXPECT_EQ(p.open_total, 3u);
       }},
      {"months across the limit",
       {{"log/2026-11.md", log_lines("2026-11", 1, 10)}, {"log/2026-12.md", log_lines("2026-12", 1, 4)},
        {"log/summary.md", summary_of_five()}, {"log/2026-1.md", "- short name\n"}},
       10, 5, 10,
       [](const BriefPack& p) {
         // Guards the indexes below. A failed ASSERT leaves only this lambda, so the loop goes on
         // with the next case.
         ASSERT_EQ(p.log.size(), 10u);
         EXPECT_EQ(p.log[0], "- 2026-11 · bot · did · line 5");
         EXPECT_EQ(p.log[6], "- 2026-12 · bot · did · line 1");
       }},
      {"short log gets two roll-ups",
       {{"log/2026-12.md", log_lines("2026-12", 1, 3)}, {"log/summary.md", summary_of_five()}}, 10, 5, 10,
       [](const BriefPack& p) {
         // Seven places are free after the three log lines, yet only two of the five roll-ups are
         // taken. They are the newest two, set before the month lines so the list still runs from
         // old to new.
         EXPECT_EQ(p.log, (Strings{"- 2026-04-01 to 2026-04-09 · rolled up · 4 entries · sum 4",
                                   "- 2026-05-01 to 2026-05-09 · rolled up · 5 entries · sum 5",
                                   "- 2026-12 · bot · did · line 1", "- 2026-12 · bot · did · line 2",
                                   "- 2026-12 · bot · did · line 3"}));
       }},
      {"one missing line gets one roll-up",
       {{"log/2026-12.md", log_lines("2026-12", 1, 3)}, {"log/summary.md", summary_of_five()}}, 10, 5, 4,
       [](const BriefPack& p) {
         ASSERT_EQ(p.log.size(), 4u);
         // With a limit of 4 and three log lines there is one free place, and it goes to the
         // newest roll-up, block 5.
         EXPECT_EQ(p.log[0], "- 2026-05-01 to 2026-05-09 · rolled up · 5 entries · sum 5");
       }},
      {"log limit 0 reads no log", {{"log/2026-12.md", log_lines("2026-12", 1, 3)}, {"log/summary.md", summary_of_five()}},
       10, 5, 0, [](const BriefPack& p) { EXPECT_TRUE(p.log.empty()); }},
      {"one-liner after blanks",
       {{"idrel.md", "# Site\n>  Build the site \n> Second\n## Goal\n"}}, 10, 5, 10,
       [](const BriefPack& p) { EXPECT_EQ(p.what, "Build the site"); }},
      {"no blank after the marker", {{"idrel.md", ">Build\n## Goal\n"}}, 10, 5, 10,
       [](const BriefPack& p) { EXPECT_EQ(p.what, ""); }},
      {"a blank line first", {{"idrel.md", " > Build\n"}}, 10, 5, 10, [](const BriefPack& p) { EXPECT_EQ(p.what, ""); }},
      {"an empty marker ends the walk", {{"idrel.md", "> \n> Build\n"}}, 10, 5, 10,
       [](const BriefPack& p) { EXPECT_EQ(p.what, ""); }},
      {"sections by title",
       {{"idrel.md", "# X\n## goal\n\nmine\n\n## Rules\nfirst\n## Rules\nsecond\n## Next up\n- a\n- b\n"}}, 10, 5, 10,
       [](const BriefPack& p) {
         // The heading in the file is "## goal", so titles match in any letter case, and the blank
         // lines around the body are trimmed.
         EXPECT_EQ(p.goal, "mine");
         // When a title is repeated, the first section wins.
         EXPECT_EQ(p.rules, "first");
         EXPECT_EQ(p.next_up, "- a\n- b");
         // A section that is not in the file gives an empty string, not an error.
         EXPECT_EQ(p.key_places, "");
         EXPECT_EQ(p.current_state, "");
       }},
      {"workflow names and inbox",
       {{"workflows/render.md", "# Render\n"}, {"workflows/Alpha.md", "x"}, {"workflows/notes.txt", ""},
        {"inbox.md", "# Inbox\n\n## Items\n- a\n- b\n"}},
       10, 5, 10,
       [](const BriefPack& p) {
         // Names come from the file name without ".md", not from the heading inside, and notes.txt
         // is passed over.
         EXPECT_EQ(p.workflows, (Strings{"Alpha", "render"}));
         EXPECT_EQ(p.inbox, 2u);
       }},
      {"unreadable side files count as empty",
       {{"decisions.md", "### D-001 · a · b\n\xFF\n"},
        {"inbox.md", "## Items\n- \xFF\n"},
        {"tasks.md", "## Open\n- [ ] T-001 caf\xE9\n## Done\n"}},
       10, 5, 10,
       [](const BriefPack& p) {
         // One bad byte discards the whole file: the valid D-001 heading before it is lost too.
         // Only idrel.md turns bad bytes into an error, as the next test shows.
         EXPECT_TRUE(p.decisions.empty());
         EXPECT_EQ(p.inbox, 0u);
         EXPECT_TRUE(p.tasks.empty());
         EXPECT_EQ(p.open_total, 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new library for each case, so that no file of an earlier row is left on disk.
    OpsLibrary lib;
    lib.put("projects/x/idrel.md", kIdrel);
    // Written after kIdrel, so a row with its own "idrel.md" replaces the default.
    for (const auto& [rel, text] : c.files) lib.put("projects/x/" + rel, text);
    auto pack = load_idrel_md(lib.engine(), PendingWrites{}, "x", "Title given", c.tasks, c.decisions, c.log);
    // This ASSERT is in the test body: a failed load ends the test and the later rows don't run.
    ASSERT_TRUE(pack) << core_error_display(pack.error());
    c.check(*pack);
  }
}

TEST(IdrelModel, OverlayAndReadErrors) {
  OpsLibrary lib;
  lib.put("projects/x/idrel.md", kIdrel);
  PendingWrites pending;
  // Neither this file nor the December log is on disk yet, so what the pack shows of them can only
  // come from the staged writes.
  stage_text(pending, "projects/x/tasks.md", "## Open\n- [ ] T-9 staged\n## Done\n");
  stage_text(pending, "projects/x/log/2026-12.md", "- staged line\n");
  auto pack = load_idrel_md(lib.engine(), pending, "x", "X", 10, 5, 10);
  ASSERT_TRUE(pack);
  EXPECT_EQ(task_lines(*pack), Strings{"- [ ] T-009 staged"});
  EXPECT_EQ(pack->log, Strings{"- staged line"});
  EXPECT_EQ(list_log_files(lib.engine(), pending, "x"), Strings{"log/2026-12.md"});
  lib.put("projects/x/log/2026-12.md", "- disk\n");
  lib.put("projects/x/log/2026-10.md", "- old\n");
  stage_delete(pending, "projects/x/log/2026-10.md");
  // December is now both on disk and staged but is listed once. October is on disk, and its staged
  // delete hides it.
  EXPECT_EQ(list_log_files(lib.engine(), pending, "x"), Strings{"log/2026-12.md"});

  // The file stays on disk. The staged delete alone must make the load report not_found.
  stage_delete(pending, "projects/x/idrel.md");
  auto gone = load_idrel_md(lib.engine(), pending, "x", "X", 10, 5, 10);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ErrorKind::not_found);
  EXPECT_EQ(gone.error().message, "Idrel 'x' has no idrel.md.");

  struct Bad {
    const char* name;
    std::function<void()> make;
    ErrorKind kind;
    std::string message;
  };
  // The rows share one library and run in order, each changing what the last one left on disk.
  const std::vector<Bad> bad = {
      {"idrel.md not UTF-8", [&] { lib.put("projects/x/idrel.md", "# X\n\xFF\n"); }, ErrorKind::invalid,
       "projects/x/idrel.md is not valid UTF-8 text. Fix or restore the file and retry."},
      {"tasks.md without Done",
       [&] {
         // Puts a readable idrel.md back. Without it the previous row's UTF-8 error would come up
         // again.
         lib.put("projects/x/idrel.md", kIdrel);
         lib.put("projects/x/tasks.md", "## Open\n");
       },
       ErrorKind::invalid, "tasks.md must have '## Open' and '## Done' sections."},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    b.make();
    // Empty pending writes, so the delete staged above no longer hides idrel.md.
    auto r = load_idrel_md(lib.engine(), PendingWrites{}, "x", "X", 10, 5, 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, b.kind);
    EXPECT_EQ(r.error().message, b.message);
  }
  // A folder in place of idrel.md is there but cannot be read: a disk error, not "no idrel.md".
  std::filesystem::remove(lib.root() / "projects/x/idrel.md");
  std::filesystem::create_directory(lib.root() / "projects/x/idrel.md");
  auto folder = load_idrel_md(lib.engine(), PendingWrites{}, "x", "X", 10, 5, 10);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().kind, ErrorKind::not_found);
  // tasks.md still lacks its Done section from the last row, so the path in the message shows
  // which file failed.
  EXPECT_NE(core_error_display(folder.error()).find("projects/x/idrel.md"), std::string::npos);
}

TEST(IdrelModel, TitleCursorAndFocusLabels) {
  TitleLineCursor one("intro\n# Title \n# Second");
  EXPECT_EQ(next_h1_title(one), "Title");
  EXPECT_EQ(next_h1_title(one), "Second");
  EXPECT_EQ(next_h1_title(one), std::nullopt);
  // "#", "#Title" and "## Sub" are no titles, so the first call walks on into the second text.
  // There a tab serves as the blank after "#", and the "\r" is trimmed.
  TitleLineCursor two("#\n#Title\n## Sub\r\n", "#\tTab\r\n# \n");
  EXPECT_EQ(next_h1_title(two), "Tab");
  // "# " is a title with no text, which is not the same as nullopt, the end of the lines.
  EXPECT_EQ(next_h1_title(two), "");
  EXPECT_EQ(next_h1_title(two), std::nullopt);

  const std::vector<FocusItem> items = {{"w1", "deploy", 1, std::nullopt, FocusSection::Workflow},
                                        {"t", "T-001 x", 1, std::nullopt, FocusSection::SuggestedTask},
                                        {"w2", "step two", 1, std::nullopt, FocusSection::Workflow}};
  std::string out;
  push_brief_label(items, FocusSection::Workflow, out);
  push_brief_label(items, FocusSection::SuggestedTask, out);
  push_brief_label(items, FocusSection::Gotchas, out);
  // The first workflow item goes into the heading and the next one on a line below, although
  // another section's item stands between them. Gotchas has no items and adds nothing, not even a
  // heading.
  EXPECT_EQ(out, "## Workflow: deploy\nstep two\n## Suggested task\nT-001 x\n");
}

TEST(IdrelModel, MoreTasksNote) {
  BriefPack p;
  p.tasks.resize(10);
  p.open_total = 12;
  // 12 open less 10 shown leaves 2. The counted note takes the place of "lower-priority tasks";
  // other entries stay.
  EXPECT_EQ(more_tasks_note(p, {"older decisions", "lower-priority tasks"}).cut,
            (Strings{"older decisions", "2 more open tasks (call task_list for all)"}));
  p.open_total = 11;
  EXPECT_EQ(more_tasks_note(p, {}).cut, Strings{"1 more open task (call task_list for all)"});
  p.open_total = 10;
  // All open tasks are shown, so there is nothing to count and the entry stays as it was.
  EXPECT_EQ(more_tasks_note(p, {"lower-priority tasks"}).cut, Strings{"lower-priority tasks"});
}

}  // namespace
}  // namespace ulvane::ops_test
