/*
 * Checks the start of the app: the activity it reads back from the log, the thread that brings
 * live events, and the status it reports. The ActivitySeed tests write a log file and compare the
 * events taken from its end. The AppStart tests build an AppCore in a sandbox, subscribe where
 * broadcasts matter, call app_start, and finish with app_release. Threads are counted by name over
 * the whole process, so a test has to leave no events thread running for the next one.
 */
#include "appkit/app_start.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "appkit/activity_seed.hpp"
#include "appkit/app_fixture.hpp"
#include "appkit/auto_compress.hpp"
#include "core/formats/library_layout.hpp"
#include "support/access_child.hpp"

namespace ulvane {
namespace {

using testing::AppSandbox;
using testing::kEventsThread;

// The number ends up in "detail", so a test can tell which lines were taken and in what order. The
// line has no "remote" key; seeding adds it. Doubled braces are fmt's way to write a single one.
std::string event_line(int n, std::string_view bot = "Cursor") {
  return fmt::format(R"({{"kind":"write","at":"2026-12-16T09:00:00+01:00","bot":"{}","idrel":null,"tool":"idrel_log","detail":"n{}"}})",
                     bot, n);
}

TEST(ActivitySeed, TakesTheLastSixtyObjectLines) {
  std::string sixty_one;
  for (int i = 0; i < 61; ++i) sixty_one += event_line(i) + "\n";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::vector<std::string> details;  // the seeded events' detail, or "remote=<bool>" for events without one
  };
  auto range = [](int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i < to; ++i) v.push_back(fmt::format("n{}", i));
    return v;
  };
  // The limit counts lines, not events. In the blank line case the file has 61 events and one
  // empty line, so the last sixty lines are the blank and n2 to n60, which makes 59 events. Lines
  // that do not parse as an object are dropped one by one, but a byte that is not UTF-8 drops
  // everything. A byte-order mark is valid UTF-8, so it costs only its own line.
  const std::vector<Case> cases = {
      {"61 lines keep the last 60", sixty_one, range(1, 61)},
      {"empty", std::string(), {}},
      {"missing", std::nullopt, {}},
      {"CR LF", event_line(0) + "\r\n" + event_line(1) + "\r\n", range(0, 2)},
      {"no final line end", event_line(0) + "\n" + event_line(1), range(0, 2)},
      {"null is an empty object", "null\n" + event_line(1) + "\n", {"remote=false", "n1"}},
      {"array, number, string skipped", "[1]\n5\n\"text\"\ntrue\n" + event_line(4) + "\n", {"n4"}},
      {"a cut-off line skipped", event_line(0) + "\n" + event_line(1).substr(0, 30) + "\n", {"n0"}},
      {"a blank line counts toward the sixty", sixty_one.substr(0, sixty_one.size() - 1) + "\n\n", range(2, 61)},
      {"one bad byte skips the file", event_line(0) + "\n\xff" + event_line(1) + "\n", {}},
      {"a line with a byte-order mark", "\xEF\xBB\xBF" + event_line(0) + "\n" + event_line(1) + "\n", {"n1"}},
  };
  testing::TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = tmp / "activity.log";
    // The cases share one path, so the file of the case before has to go, or the "missing" case
    // would read it.
    std::filesystem::remove(path);
    if (c.file) tmp.write("activity.log", *c.file);
    std::vector<std::string> got;
    for (const Json& e : activity_seed(path)) {
      // The event made from a null line has no detail, so its "remote" value stands in for it in
      // the list.
      got.push_back(e.contains("detail") ? e["detail"].get<std::string>() : "remote=" + e["remote"].dump());
    }
    EXPECT_EQ(got, c.details);
  }
}

TEST(ActivitySeed, RemoteComesFromTheBotAlone) {
  struct Case {
    std::string line;
    bool remote;
  };
  // The stored "remote" value is overwritten in both directions, the match is case-sensitive, and
  // a bot that is missing or not a string counts as local. The last line needs the j delimiter
  // because its text contains a parenthesis followed by a quote, which would end a plain raw
  // string.
  const std::vector<Case> cases = {
      {event_line(0, "Grok Bot (remote)"), true},
      {event_line(0, "Grok Bot (Remote)"), false},
      {R"({"bot":5,"remote":true})", false},
      {R"({"kind":"ping"})", false},
      {R"j({"bot":"x (remote)","remote":false})j", true},
  };
  testing::TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    tmp.write("activity.log", c.line + "\n");
    auto seeded = activity_seed(tmp / "activity.log");
    ASSERT_EQ(seeded.size(), 1u);
    EXPECT_EQ(seeded[0]["remote"], c.remote);
  }
}

TEST(ActivitySeed, ChecksUtf8AcrossPiecesOfTheLinesItTakes) {
  testing::TempDir tmp;
  // "é" split by the 64 KiB piece edge is one character, not two bad bytes.
  std::string straddle(65535, 'x');
  // C3 lands at offset 65535 and A9 at 65536, so a 64 KiB piece counted from the start of the file
  // ends between them. Both lines are among the last sixty, so both are checked.
  straddle += "\xC3\xA9\n" + event_line(7) + "\n";
  tmp.write("a.log", straddle);
  auto kept = activity_seed(tmp / "a.log");
  ASSERT_EQ(kept.size(), 1u);  // the long line is not JSON; the event is
  EXPECT_EQ(kept[0]["detail"], "n7");

  // Only the end of the file is read: a bad byte at the start of 3 MB of good lines is never seen,
  // while one inside the last sixty lines gives nothing.
  std::string big = "\xff\n";
  // Ends as the number of events written, so the last one is n - 1 and the first of the sixty
  // taken is n - 60.
  int n = 0;
  while (big.size() < (3u << 20)) big += event_line(n++) + "\n";
  tmp.write("b.log", big);
  auto tail = activity_seed(tmp / "b.log");
  ASSERT_EQ(tail.size(), kSeedLines);
  EXPECT_EQ(tail.front()["detail"], fmt::format("n{}", n - 60));
  EXPECT_EQ(tail.back()["detail"], fmt::format("n{}", n - 1));
  // The bad byte is now on the second line from the end, inside the sixty, so the good lines
  // around it are lost as well.
  tmp.write("b.log", big + "\xff\n" + event_line(n) + "\n");
  EXPECT_TRUE(activity_seed(tmp / "b.log").empty());

  // A sequence cut off by the end of the file.
  tmp.write("c.log", event_line(1) + "\n\xE2\x82");
  // E2 82 opens a three-byte character whose last byte never comes. The check has to notice this
  // at the end of the data, and n1 is dropped with it.
  EXPECT_TRUE(activity_seed(tmp / "c.log").empty());
}

TEST(ActivitySeed, TakesTheLastSixtyLinesAcrossPieceEdges) {
  // Lines padded so that the sixty taken span less than one 64 KiB piece, more than one, or put a
  // line end right at a piece's edge; with and without a final line end.
  struct Case {
    const char* name;
    std::size_t pad;  // extra bytes in each event's detail
    bool final_line_end;
    bool line_end_on_edge = false;  // the last line padded so a line end sits exactly 64 KiB from the end
  };
  // A line is 42 bytes plus its pad, line end included. With a pad of 10 the sixty take 3120 bytes
  // and the whole file fits in one piece; with 2000 they take about 122,500 bytes and need two.
  const std::vector<Case> cases = {
      {"short lines", 10, true},
      {"short lines, no final line end", 10, false},
      {"sixty lines over two pieces", 2000, true},
      {"sixty lines over two pieces, no final line end", 2000, false},
      {"a line end on the piece edge", 1000, true, true},
  };
  testing::TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
      lines.push_back(fmt::format(R"({{"bot":"Cursor","detail":"n{}","pad":"{}"}})", i, std::string(c.pad, 'p')));
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() || c.final_line_end ? "\n" : "");
    if (c.line_end_on_edge) {
      // Lengthening the last line moves the point 64 KiB from the end forward by the same amount,
      // while the line end found at next_end stays where it is. Here lines are 1042 bytes, so the
      // edge falls 931 bytes before a line end and 931 bytes of 'q' bring the two together.
      const std::size_t edge = text.size() - (1u << 16);
      const std::size_t next_end = text.find('\n', edge);
      // The text ends in a quote, a brace and a line end, so three bytes back is just inside the
      // closing quote and the line stays valid JSON.
      text.insert(text.size() - 3, std::string(next_end - edge, 'q'));  // inside the last line's "pad" text
      ASSERT_EQ(text[text.size() - (1u << 16)], '\n');
    }
    tmp.write("activity.log", text);
    auto seeded = activity_seed(tmp / "activity.log");
    ASSERT_EQ(seeded.size(), kSeedLines);
    for (std::size_t i = 0; i < seeded.size(); ++i) {
      EXPECT_EQ(seeded[i]["detail"], fmt::format("n{}", 340 + i));
    }
  }
}

TEST(AppStart, SeedsTheRingOnlyAndStatusReadsLocal) {
  AppSandbox s;
  std::string log;
  for (int i = 0; i < 3; ++i) log += event_line(i) + "\n";
  std::filesystem::create_directories(s.lib / ".ulvane");
  std::ofstream(activity_log_file(s.lib)) << log;
  auto core = s.app();
  // Subscribed before the start, so that anything seeding broadcast would be waiting in rx when it
  // is checked below.
  auto rx = subscribe_activity(*core);
  const Json status = app_start(core);
  EXPECT_EQ(status["mode"], "local");
  EXPECT_EQ(status["message"], "Ulvane has this library open; connected bots go through it.");
  const auto ring = recent_activity(*core);
  ASSERT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring[2]["detail"], "n2");
  EXPECT_EQ(rx.try_receive(), (std::variant<Json, Lagged, Closed, Empty>(Empty{})));  // seeding broadcasts nothing
  app_release(*core);
}

TEST(AppStart, TheEventsThreadFeedsTheRingAndPagesWhileTheAppWrites) {
  AppSandbox s;
  // The count covers the whole process, so a thread from an earlier test has to be gone before the
  // zero and one below mean anything.
  ASSERT_TRUE(testing::await_threads(kEventsThread, 0));
  auto core = s.app();
  EXPECT_EQ(testing::threads_named(kEventsThread), 0);  // nothing runs before the start
  // Taken before the start and before the calls, so the subscriber cannot miss their events.
  auto rx = subscribe_activity(*core);
  app_start(core);
  EXPECT_TRUE(testing::await_threads(kEventsThread, 1));  // the thread names itself once it runs

  auto created = core->backend->route_call("idrel_create", Json{{"title", "Site"}}, core->caller);
  ASSERT_TRUE(created) << core_error_display(created.error());
  auto read = core->backend->route_call("idrel_list", Json::object(), core->caller);
  ASSERT_TRUE(read) << core_error_display(read.error());

  std::vector<Json> live;
  // Events of other tools are passed over, so the loop ends only with the create and the list, in
  // the order they arrived. A silent 20 seconds fails the test instead of hanging it.
  while (live.size() < 2) {
    auto got = rx.receive_for(std::chrono::seconds(20));
    ASSERT_TRUE(got) << "no event reached the subscriber";
    ASSERT_TRUE(std::holds_alternative<Json>(*got));
    const Json& e = std::get<Json>(*got);
    if (e["tool"] == "idrel_create" || e["tool"] == "idrel_list") live.push_back(e);
  }
  EXPECT_EQ(live[0]["kind"], "write");
  EXPECT_EQ(live[0]["bot"], "Ulvane app");
  EXPECT_EQ(live[0]["idrel"], "site");
  EXPECT_EQ(live[0]["remote"], false);
  EXPECT_TRUE(live[0]["at"].get<std::string>().find('T') != std::string::npos);
  EXPECT_EQ(live[1]["kind"], "read");
  int writes = 0, reads = 0;
  // Subscribers got both events above, but the ring keeps only the create.
  for (const Json& e : recent_activity(*core)) {
    if (e["tool"] == "idrel_create") ++writes;
    if (e["tool"] == "idrel_list") ++reads;
  }
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(reads, 0);  // the app's own read stays out of the ring

  app_release(*core);
  EXPECT_TRUE(testing::await_threads(kEventsThread, 0));
  EXPECT_EQ(core->backend->mode_status().mode, "closed");

  // Started again: a new writer with a new thread, the log seeded a second time, still one task.
  AutoCompressTask* task = core->auto_compress_task.get();
  // The raw pointer is kept to show that a second start reuses the task; release does not destroy
  // it.
  ASSERT_NE(task, nullptr);
  const std::size_t before = recent_activity(*core).size();
  EXPECT_EQ(app_start(core)["mode"], "local");
  EXPECT_TRUE(testing::await_threads(kEventsThread, 1));
  EXPECT_EQ(core->auto_compress_task.get(), task);
  const auto ring = recent_activity(*core);
  EXPECT_GT(ring.size(), before);
  int creates = 0;
  for (const Json& e : ring) creates += e["tool"] == "idrel_create";
  // The ring outlives the release, so it still has the live create from the first run, and the
  // second start adds the same event from the log: 1 + 1 = 2.
  EXPECT_EQ(creates, 2);  // the live event and its line in activity.log
  app_release(*core);
  EXPECT_TRUE(testing::await_threads(kEventsThread, 0));
}

TEST(AppStart, StatusWhenAnotherProcessHoldsTheLibraryOrNoneCanOpenIt) {
  struct Case {
    const char* name;
    bool holder;
    bool holder_elsewhere;  // the holder's pipe in another folder: it cannot be reached
    std::string mode, message;  // "{}" stands for the holder's pid
  };
  // What decides the mode is whether the holder can be reached: the same holder gives "forwarding"
  // when its pipe is in the shared folder and "read-only" when it is not. With a plain file at the
  // Library's path there is nothing to open, and app_start still returns a status.
  const std::vector<Case> cases = {
      {"forwarding", true, false, "forwarding",
       "Another Ulvane (process {}) already has this library open, so the app reads and writes through it. The orb "
       "shows the app's own calls only."},
      {"read-only", true, true, "read-only",
       "Another Ulvane holds this library and isn't answering, so the app can read but not write for now."},
      {"a file as Library", false, false, "closed", "The library isn't open yet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSandbox s;
    std::unique_ptr<testing::ChildProcess> holder;
    if (c.holder) {
      // hold_library returns only once the holder is attached, so the app's start is sure to find
      // the Library taken.
      holder = testing::hold_library(s.lib, c.holder_elsewhere ? std::vector<std::string>{"ULVANE_PIPE_DIR=" + (s.box.tmp / "elsewhere").string()}
                                                               : std::vector<std::string>{});
    } else {
      s.box.tmp.write("lib", "not a folder");
    }
    auto core = s.app();
    const Json status = app_start(core);
    EXPECT_EQ(status["mode"], c.mode);
    // The message is chosen at run time, so fmt needs runtime() to accept it. Messages without
    // "{}" ignore the pid argument.
    EXPECT_EQ(status["message"], fmt::format(fmt::runtime(c.message), holder ? holder->pid() : 0));
    // Only "local" mode runs the events thread. The holder is another process, so its threads are
    // not in this count.
    EXPECT_EQ(testing::threads_named(kEventsThread), 0);
    app_release(*core);
  }
}

// Neither core is started, so the mode is "closed" and the paths need not exist. Comparing the
// compact text fixes the key order as well as the values. real_profile is true when no Profile is
// given and otherwise follows the one passed in.
TEST(LibraryStatus, KeysInOrderAndTheFixedFields) {
  auto closed = start_app_core("/srv/lib", "/opt/ulvane/ulvane-mcp", std::nullopt, false);
  EXPECT_EQ(json_compact(library_status(*closed)),
            R"({"bridge_url":null,"demo":false,"library":"/srv/lib","mcp_exe":"/opt/ulvane/ulvane-mcp",)"
            R"("message":"The library isn't open yet.","mode":"closed","real_profile":true,"version":"0.9.5"})");
  auto demo = start_app_core("/srv/demo", "/opt/ulvane/ulvane-mcp", connect::Profile{"/h", "/h/.config", false}, true);
  const Json status = library_status(*demo);
  EXPECT_EQ(status["demo"], true);
  EXPECT_EQ(status["real_profile"], false);
  EXPECT_EQ(demo->caller.bot, "Ulvane app");
  EXPECT_EQ(demo->caller.session, "app");
}

}  // namespace
}  // namespace ulvane
