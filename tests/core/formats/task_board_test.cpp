#include "core/formats/task_board.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

using namespace std::chrono;

LocalTime at(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return LocalTime{local_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s}};
}

std::string round_trip(std::string_view text) {
  auto board = parse_tasks(text);
  EXPECT_TRUE(board.has_value()) << text;
  return board ? render_tasks(*board) : std::string();
}

TEST(TaskBoard, RenderNormalisesWhatItReads) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"## Open\n## Done\n", "## Open\n## Done\n"},
      {"## Open\r\n## Done", "## Open\n## Done\n"},
      {"# Tasks\n## open\n##  DONE  \n", "# Tasks\n## Open\n## Done\n"},
      {"## Open\n##Open\n## Done\n", "## Open\n##Open\n## Done\n"},
      // A second Open and a foreign section go after Done; the lines under them are kept.
      {"## Open\n- [ ] T-1 a\n## Later\nx\n## Open\ny\n## Done\nz\n",
       "## Open\n- [ ] T-001 a\n## Done\nz\n## Later\nx\n## Open\ny\n"},
      {"## Open\n- [ ] T-5 Fix it · high · P1\n## Done\n", "## Open\n- [ ] T-005 Fix it · high · P1\n## Done\n"},
      // Parts come back in a fixed order, last repeat wins, empty parts vanish.
      {"## Open\n- [X] T-+7  Title  · done 2026 · p3 ·  · claimed: bob until 2026-05-01 15:30 · p1 · x\n## Done\n",
       "## Open\n- [x] T-007 Title · p1 · claimed: bob until 2026-05-01 15:30 · done 2026 · x\n## Done\n"},
      {"## Open\n- [ ] T-9\n\tfoo\n   \n  bar\n## Done\n", "## Open\n- [ ] T-009 \n  foo\n   \n  bar\n## Done\n"},
      // Not task lines: plain lines, and an indented line after them stays plain.
      {"## Open\n- [ ] t-5 Fix it\n- [ ] Fix it\n\tnote\n- [ ] T-4294967296 big\n## Done\n",
       "## Open\n- [ ] t-5 Fix it\n- [ ] Fix it\n\tnote\n- [ ] T-4294967296 big\n## Done\n"},
      {"## Open\n- [ ] T-4294967295 max\n## Done\n", "## Open\n- [ ] T-4294967295 max\n## Done\n"},
      {"## Open\n- [ ] T-1 a · claimed: bob\n## Done\n", "## Open\n- [ ] T-001 a · claimed: bob until \n## Done\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(TaskBoard, ParsesFields) {
  auto board = parse_tasks(
      "## Open\n- [ ] T-014 Fix the importer · p1 · claimed: claude-code until 2026-05-01 15:30\n"
      "  first note\n## Done\n\n- [x] T-3 Old · done 2026-04-01 by x\n");
  ASSERT_TRUE(board);
  ASSERT_EQ(board->open.size(), 1u);
  const Task& t = std::get<Task>(board->open[0]);
  EXPECT_EQ(t.number, 14u);
  EXPECT_EQ(t.title, "Fix the importer");
  EXPECT_EQ(t.priority, "p1");
  EXPECT_EQ(t.claim, (Claim{"claude-code", "2026-05-01 15:30"}));
  EXPECT_EQ(t.notes, std::vector<std::string>{"first note"});
  ASSERT_EQ(board->done.size(), 2u);
  EXPECT_EQ(std::get<PlainLine>(board->done[0]).text, "");
  EXPECT_EQ(find_task(*board, 3)->done, "done 2026-04-01 by x");
  EXPECT_EQ(find_task(*board, 99), nullptr);
  // Rendering a parsed board and parsing it again gives the same board.
  auto again = parse_tasks(render_tasks(*board));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *board);
}

TEST(TaskBoard, MissingSectionsFail) {
  for (std::string_view text : {"", "## Open\n", "## Done\n", "##Open\n##Done\n", "## Open\n## Open\n"}) {
    auto board = parse_tasks(text);
    ASSERT_FALSE(board) << text;
    EXPECT_EQ(board.error().kind, ErrorKind::invalid);
    EXPECT_EQ(board.error().message, "tasks.md must have '## Open' and '## Done' sections.");
  }
}

TEST(TaskBoard, LeasesAndJson) {
  auto board = parse_tasks(
      "## Open\n- [ ] T-1 a · claimed: bob until 2026-05-01 14:30\n- [ ] T-2 b · claimed: eve until soon\n"
      "- [ ] T-3 c · p2\n## Done\n- [x] T-4 d · claimed: bob until 2026-05-01 14:30 · done x\n");
  ASSERT_TRUE(board);
  const Task& t1 = std::get<Task>(board->open[0]);
  EXPECT_TRUE(live_claim(t1, at(2026, 5, 1, 14, 29, 59)));
  EXPECT_FALSE(live_claim(t1, at(2026, 5, 1, 14, 30)));
  EXPECT_FALSE(live_claim(std::get<Task>(board->open[1]), at(2000, 1, 1, 0, 0)));

  auto now = at(2026, 5, 1, 12, 0);
  auto j = task_json(board->open[0], now, "open");
  ASSERT_TRUE(j);
  EXPECT_EQ(json_compact(*j),
            R"({"claimed_by":"bob","done":null,"id":"T-001","lease_until":"2026-05-01 14:30","notes":[],)"
            R"("priority":null,"status":"claimed","title":"a"})");
  auto late = task_json(board->open[0], at(2026, 5, 2, 0, 0), "open");
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)["status"], "open");
  EXPECT_TRUE((*late)["claimed_by"].is_null());
  EXPECT_FALSE(task_json(board->open[0], now, "done"));
  EXPECT_TRUE(task_json(board->done[0], now, "done"));
  EXPECT_FALSE(task_json(board->done[0], now, "open"));
  EXPECT_TRUE(task_json(board->done[0], now, "all"));

  EXPECT_EQ(expire_leases(*board, at(2026, 5, 1, 14, 30)), 2u);
  EXPECT_FALSE(std::get<Task>(board->open[0]).claim);
  EXPECT_TRUE(std::get<Task>(board->done[0]).claim);  // Done is left alone
}

TEST(TaskBoard, LeaseTimeFormat) {
  EXPECT_EQ(parse_lease_time("2026-05-01 15:30"), local_days{2026y / 5 / 1} + 15h + 30min);
  EXPECT_EQ(parse_lease_time("2026-5-1 9:05"), local_days{2026y / 5 / 1} + 9h + 5min);
  for (std::string_view bad : {"", "2026-05-01", "2026-05-01 15:30:00", "2026-02-30 10:00", "2026-05-01 24:00",
                               "2026-05-01T15:30", "2026-05-01 15:60", "x2026-05-01 15:30"}) {
    EXPECT_FALSE(parse_lease_time(bad)) << bad;
  }
}

TEST(TaskBoard, CompleteTaskGoesFirstAmongDone) {
  auto board = parse_tasks(
      "## Open\n- [ ] T-2 b · p1 · claimed: bob until 2026-05-01 14:30\n## Done\n\n- [x] T-1 a · done old\n");
  ASSERT_TRUE(board);
  EXPECT_FALSE(complete_task(*board, 1, "done new", ""));  // T-1 is not open
  auto done = complete_task(*board, 2, "done 2026-05-01 by bob", "shipped");
  ASSERT_TRUE(done);
  EXPECT_EQ(render_tasks(*board),
            "## Open\n## Done\n\n- [x] T-002 b · p1 · done 2026-05-01 by bob\n  result: shipped\n"
            "- [x] T-001 a · done old\n");
  EXPECT_EQ(task_id(1234), "T-1234");
}

}  // namespace
}  // namespace ulvane
