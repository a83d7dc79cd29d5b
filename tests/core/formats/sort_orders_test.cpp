/*
 * Checks the sort orders used for focus items, recall matches, tasks, workflows, log entries and
 * ranges. Each test builds a shuffled list with ties, sorts it in place and compares the resulting
 * order through one telling field. Ties matter as much as the main key, since they keep the output
 * the same from run to run. Scores that aren't finite numbers must end up last.
 */
#include "core/formats/sort_orders.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace ulvane {
namespace {

// Every ordered comparison with NaN is false, which breaks the ordering rules std::sort relies on
// unless the comparison handles it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reduces each element to one string, so that an order can be compared and printed as a plain
// list.
template <class T, class F>
std::vector<std::string> keys(const std::vector<T>& v, F f) {
  std::vector<std::string> out;
  for (const T& x : v) out.push_back(f(x));
  return out;
}

TEST(SortOrders, FocusCandidates) {
  // Items with a rank come first, by rank, whatever their score: 0.2 and 0.1 stand before 0.9. The
  // rest go by falling score. At 0.5 the section decides before the key, since by key alone
  // "D-001" would precede "goal".
  std::vector<FocusItem> items = {
      {"blocked", "", 0.9, std::nullopt, FocusSection::Conflicts},
      {"goal", "", 0.5, std::nullopt, FocusSection::Goal},
      {"workflow w", "", 0.1, 1, FocusSection::Workflow},
      {"D-002", "", 0.5, std::nullopt, FocusSection::Decisions},
      {"D-001", "", 0.5, std::nullopt, FocusSection::Decisions},
      {"task T-001", "", 0.2, 0, FocusSection::SuggestedTask},
      {"nan", "", kNaN, std::nullopt, FocusSection::Goal},
  };
  sort_focus_candidates(items);
  EXPECT_EQ(keys(items, [](const FocusItem& i) { return i.key; }),
            (std::vector<std::string>{"task T-001", "workflow w", "blocked", "goal", "D-001", "D-002", "nan"}));
}

TEST(SortOrders, ScoresWithTies) {
  // At equal scores the higher decision number wins, so 12 comes before 7; the NaN row stays last
  // despite its 20.
  std::vector<DecisionMatch> d = {{0.5, 7, "a"}, {kNaN, 20, "n"}, {0.5, 12, "b"}, {0.9, 1, "c"}};
  sort_focus_scored(d);
  EXPECT_EQ(keys(d, [](const DecisionMatch& m) { return m.line; }), (std::vector<std::string>{"c", "b", "a", "n"}));

  // At equal scores a missing priority ranks between p1 and p3. Ids compare by number, as text
  // would put "T-1000" before "T-999". The infinite score goes last even with p1.
  std::vector<RecallTaskMatch> r = {{"T-1000", "", std::nullopt, 0.5, {}}, {"T-999", "", std::nullopt, 0.5, {}},
                                    {"T-003", "", "p3", 0.5, {}},          {"T-004", "", "p1", 0.5, {}},
                                    {"T-005", "", "p1", std::numeric_limits<double>::infinity(), {}}};
  sort_recall_hits(r);
  EXPECT_EQ(keys(r, [](const RecallTaskMatch& m) { return m.id; }),
            (std::vector<std::string>{"T-004", "T-999", "T-1000", "T-003", "T-005"}));

  std::vector<WorkflowMatch> w(3);
  w[0].doc.path = "workflows/b.md", w[0].score = 0.4;
  w[1].doc.path = "workflows/a.md", w[1].score = 0.4;
  w[2].doc.path = "workflows/c.md", w[2].score = 0.8;
  sort_workflow_matches(w);
  EXPECT_EQ(keys(w, [](const WorkflowMatch& m) { return m.doc.path; }),
            (std::vector<std::string>{"workflows/c.md", "workflows/a.md", "workflows/b.md"}));
}

TEST(SortOrders, TasksByPriorityKeepFileOrder) {
  std::vector<Task> tasks(4);
  tasks[0].priority = "p3", tasks[0].number = 1;
  tasks[1].number = 2;
  tasks[2].priority = "p1", tasks[2].number = 3;
  tasks[3].number = 4;
  // The pointers are sorted and the tasks stay in place. Tasks 2 and 4 have no priority and must
  // keep their file order.
  std::vector<const Task*> refs = {&tasks[0], &tasks[1], &tasks[2], &tasks[3]};
  sort_tasks_by_priority(refs);
  EXPECT_EQ(keys(refs, [](const Task* t) { return std::to_string(t->number); }),
            (std::vector<std::string>{"3", "2", "4", "1"}));
}

TEST(SortOrders, TextsAndDates) {
  using namespace std::chrono;
  std::vector<CompressEntry> e(3);
  e[0].date = 2026y / 1 / 2, e[0].line = "b";
  e[1].date = 2026y / 1 / 2, e[1].line = "a";
  e[2].date = 2025y / 12 / 31, e[2].line = "z";
  sort_group_entries(e);
  EXPECT_EQ(keys(e, [](const CompressEntry& x) { return x.line; }), (std::vector<std::string>{"z", "a", "b"}));
  // Both keys are reversed, not just the date, so "b" now precedes "a" on the shared day.
  sort_entries_newest_first(e);
  EXPECT_EQ(keys(e, [](const CompressEntry& x) { return x.line; }), (std::vector<std::string>{"b", "a", "z"}));

  std::vector<WorkflowDoc> docs(2);
  // The whole path is compared, and "-" sorts before ".", so "a-b.md" comes first. The bare names
  // below give the opposite order, because "a" is a prefix of "a-b".
  docs[0].path = "workflows/a.md", docs[1].path = "workflows/a-b.md";
  sort_workflows_by_name(docs);
  EXPECT_EQ(docs[0].path, "workflows/a-b.md");
  std::vector<WorkflowEntry> names = {{"a-b", "x"}, {"a", "z"}, {"a", "y"}};
  sort_by_two_texts(names);
  EXPECT_EQ(names, (std::vector<WorkflowEntry>{{"a", "y"}, {"a", "z"}, {"a-b", "x"}}));

  // Plain byte order: capitals before small letters, "p10" before "p2", and UTF-8 letters after
  // ASCII.
  std::vector<std::string> s = {"p2", "p10", "b", "B", "\xC3\xA9", "a"};
  sort_strings(s);
  EXPECT_EQ(s, (std::vector<std::string>{"B", "a", "b", "p10", "p2", "\xC3\xA9"}));
}

TEST(SortOrders, RecallLastTimeThreeSteps) {
  std::vector<LogLineMatch> m = {{"p", "- 2026-01-01 a", 0.5}, {"p", "- 2026-03-01 c", 0.2},
                                 {"p", "- 2026-02-01 b", 0.5}, {"p", "- 2026-04-01 d", kNaN}};
  sort_log_matches_newest_first(m);
  // This step must keep the order of equal scores. The two 0.5 lines stay newest first only
  // because the sort by date ran before it.
  sort_log_matches_by_score(m);
  EXPECT_EQ(keys(m, [](const LogLineMatch& x) { return x.line; }),
            (std::vector<std::string>{"- 2026-02-01 b", "- 2026-01-01 a", "- 2026-03-01 c", "- 2026-04-01 d"}));
  std::vector<std::pair<std::string, std::string>> kept = {{"p", "- 2026-02-01 b"}, {"p", "- 2026-03-01 c"}};
  // The kept pairs have no score, so the date alone decides: March moves ahead of February, which
  // had scored higher.
  sort_kept_log_lines_newest_first(kept);
  EXPECT_EQ(kept[0].second, "- 2026-03-01 c");
}

TEST(SortOrders, RangesByStartThenEnd) {
  struct Hunk {
    std::uint64_t start, end;
  };
  std::vector<Hunk> h = {{3, 5}, {1, 4}, {3, 3}};
  // The sort moves pointers and leaves h as it is, so the addresses below identify the ranges. At
  // the same start the smaller end comes first: {3, 3} before {3, 5}.
  std::vector<Hunk*> refs = {&h[0], &h[1], &h[2]};
  sort_ranges(refs);
  EXPECT_EQ(refs[0], &h[1]);
  EXPECT_EQ(refs[1], &h[2]);
  EXPECT_EQ(refs[2], &h[0]);
}

}  // namespace
}  // namespace ulvane
