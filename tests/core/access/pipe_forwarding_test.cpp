// Forwarding between real processes on one Library: the holder serves its pipe, later processes
// forward to it, and they take over when it dies.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <set>
#include <string>

#include "core/access/pipe_client.hpp"
#include "core/access/pipe_protocol.hpp"
#include "core/base/json_text.hpp"
#include "core/store/history.hpp"
#include "support/access_child.hpp"
#include "support/fs_temp_dir.hpp"
#include "support/pipe_fixtures.hpp"
#include "support/test_timings.hpp"

namespace ulvane {
namespace {

using namespace std::chrono_literals;
using ulvane::testing::ChildProcess;

// Every test runs its processes on the one Library of the sandbox. The child processes are locals
// of the test bodies, so they are destroyed before the sandbox folders they work in.
class ForwardingTest : public ::testing::Test, protected testing::PipeSandbox {
 protected:
  // The child gets the sandbox's pipe folder through its environment, so that all processes of a
  // test, and the test itself, look for the socket in the same place. Which child becomes the
  // holder depends on the order of starting, so the tests wait for the first one to answer "local"
  // before they start another.
  std::unique_ptr<ChildProcess> holder_process() {
    return std::make_unique<ChildProcess>(std::vector<std::string>{testing::test_program("library_holder"), lib.string()},
                                          std::vector<std::string>{"ULVANE_PIPE_DIR=" + pipe_dir.string()});
  }
  // One line out, one line back. It must not be used while an earlier answer of the same process
  // is still unread, or it would take that answer for its own. A missing or unreadable answer is
  // recorded as a failure and returned as null; the fatal ASSERT macros cannot be used in a
  // function that returns a value.
  static Json ask(ChildProcess& p, const std::string& line, std::chrono::milliseconds timeout = 60s) {
    p.write_line(line);
    auto out = p.read_line(timeout);
    EXPECT_TRUE(out) << "no answer to: " << line;
    if (!out) return nullptr;
    auto v = parse_json(*out);
    EXPECT_TRUE(v) << *out;
    return v ? *v : Json(nullptr);
  }
  // The pid as the child reports it, which is also the number the forwarding message and the hello
  // reply are compared with.
  static int pid_of(ChildProcess& p) { return ask(p, "pid")["pid"].get<int>(); }
};

// Follows one forwarded write through everything it should touch: the reply B gets, the task file,
// the activity log and finally the history.
TEST_F(ForwardingTest, SecondProcessForwardsItsWritesToTheHolder) {
  auto a = holder_process();
  ASSERT_EQ(ask(*a, "mode")["mode"], "local");
  int pid_a = pid_of(*a);
  auto b = holder_process();
  Json mode_b = ask(*b, "mode");
  ASSERT_EQ(mode_b["mode"], "forwarding");
  EXPECT_EQ(mode_b["message"], "Another Ulvane (process " + std::to_string(pid_a) +
                                   ") already has this library open, so the app reads and writes through it. The orb "
                                   "shows the app's own calls only.");

  Json created = ask(*b, R"(call idrel_create {"title":"Alpha"} Bee)");
  ASSERT_EQ(created["ok"], true) << created;
  std::string id = created["idrel"];
  Json added = ask(*b, "call task_add {\"idrel\":\"" + id + "\",\"title\":\"Forwarded-task\"} Bee");
  ASSERT_EQ(added["ok"], true) << added;
  EXPECT_TRUE(added["undo_id"].is_string());

  // Read straight from disk with no waiting, so the holder must have written the file before B
  // received its reply.
  std::string tasks = testing::read_file_bytes(lib / "projects" / id / "tasks.md");
  EXPECT_NE(tasks.find("Forwarded-task"), std::string::npos) << tasks;
  // A holds the writer; its activity log names B's bot.
  std::string activity = testing::read_file_bytes(lib / ".ulvane" / "activity.log");
  EXPECT_NE(activity.find("\"bot\":\"Bee\""), std::string::npos) << activity;

  // Unknown tools are refused by the holder with its own words, and B passes them on unchanged.
  Json unknown = ask(*b, "call no_such_tool {} Bee");
  EXPECT_EQ(unknown["error"], "invalid");
  EXPECT_EQ(unknown["message"], "Unknown tool 'no_such_tool'.");

  // The forwarder leaves first, so it is never without a holder. The history is opened once both
  // have said goodbye.
  ASSERT_EQ(ask(*b, "quit")["bye"], true);
  ASSERT_EQ(ask(*a, "quit")["bye"], true);
  auto history = open_history(lib, false);
  ASSERT_TRUE(history);
  auto at_head = history->history_file_at_head("projects/" + id + "/tasks.md");
  ASSERT_TRUE(at_head);
  EXPECT_NE(at_head->find("Forwarded-task"), std::string::npos) << "the forwarded write reached A's history";
}

// Here B starts as a forwarder and has to become the holder without being restarted.
TEST_F(ForwardingTest, KilledHolderIsReplacedByTheForwarder) {
  auto a = holder_process();
  ASSERT_EQ(ask(*a, "mode")["mode"], "local");
  auto b = holder_process();
  ASSERT_EQ(ask(*b, "mode")["mode"], "forwarding");
  Json created = ask(*b, R"(call idrel_create {"title":"Beta"})");
  ASSERT_EQ(created["ok"], true) << created;
  std::string id = created["idrel"];

  // The signal gives A no chance to tidy up. Waiting for its end makes sure that A is really gone
  // before B makes its next call.
  a->kill9();
  a->wait();
  auto socket = pipe_socket_path(lib);
  EXPECT_TRUE(std::filesystem::exists(socket)) << "a killed holder leaves its socket file";

  // The takeover happens inside this call: B's caller sees an ordinary success, not a lost
  // connection, and the Idrel made through A is still known.
  Json added = ask(*b, "call task_add {\"idrel\":\"" + id + "\",\"title\":\"After-the-crash\"}");
  EXPECT_EQ(added["ok"], true) << added;
  EXPECT_EQ(ask(*b, "mode")["mode"], "local");
  int pid_b = pid_of(*b);

  // The stale socket was replaced: a hello now reaches B.
  auto hello = pipe_hello(lib, testing::fast_pipe_timings());
  ASSERT_TRUE(hello) << hello.error().display();
  EXPECT_EQ((*hello)->holder_pid(), static_cast<std::uint64_t>(pid_b));
  // A process that starts after the takeover must forward to B, name B's pid in its message and
  // find the task written after the crash.
  auto c = holder_process();
  Json mode_c = ask(*c, "mode");
  EXPECT_EQ(mode_c["mode"], "forwarding");
  EXPECT_NE(mode_c["message"].get<std::string>().find(std::to_string(pid_b)), std::string::npos);
  Json listed = ask(*c, "call task_list {\"idrel\":\"" + id + "\"}");
  EXPECT_NE(json_compact(listed).find("After-the-crash"), std::string::npos) << listed;
}

TEST_F(ForwardingTest, ThreeProcessesTwentyConcurrentWritesEachLoseNothing) {
  auto a = holder_process();
  ASSERT_EQ(ask(*a, "mode")["mode"], "local");
  Json created = ask(*a, R"(call idrel_create {"title":"Load"})");
  ASSERT_EQ(created["ok"], true) << created;
  std::string id = created["idrel"];
  auto b = holder_process();
  auto c = holder_process();
  ASSERT_EQ(ask(*b, "mode")["mode"], "forwarding");
  ASSERT_EQ(ask(*c, "mode")["mode"], "forwarding");

  std::vector<ChildProcess*> all = {a.get(), b.get(), c.get()};
  // All three bursts are sent before any answer is read, so that the processes write at the same
  // time. The percent sign in the title is replaced by the number of the call: "Load-1-%" becomes
  // "Load-1-0" to "Load-1-19".
  for (std::size_t p = 0; p < all.size(); ++p) {
    all[p]->write_line("burst 20 task_add {\"idrel\":\"" + id + "\",\"title\":\"Load-" + std::to_string(p) +
                       "-%\"} Loader" + std::to_string(p));
  }
  // A repeated id would collapse in the set, so 60 entries from 3 times 20 answers mean that no id
  // was given out twice.
  std::set<std::string> task_ids, undo_ids;
  for (auto* p : all) {
    auto line = p->read_line(120s);
    ASSERT_TRUE(line);
    Json results = *parse_json(*line);
    ASSERT_TRUE(results.is_array()) << *line;
    ASSERT_EQ(results.size(), 20u);
    for (const auto& r : results) {
      ASSERT_EQ(r["ok"], true) << r;
      task_ids.insert(r["task_id"].get<std::string>());
      undo_ids.insert(r["undo_id"].get<std::string>());
    }
  }
  EXPECT_EQ(task_ids.size(), 60u);
  EXPECT_EQ(undo_ids.size(), 60u);
  std::string tasks = testing::read_file_bytes(lib / "projects" / id / "tasks.md");
  for (int p = 0; p < 3; ++p) {
    for (int i = 0; i < 20; ++i) {
      std::string title = "Load-" + std::to_string(p) + "-" + std::to_string(i);
      // The space before and the middle dot after the title mark its ends. Without them "Load-0-1"
      // would also be found inside "Load-0-10", and a lost task could go unnoticed.
      EXPECT_NE(tasks.find(" " + title + " \xC2\xB7"), std::string::npos) << title << "\n" << tasks;
      // Stops at the first missing title, since each failure prints the whole task file.
      if (HasFailure()) return;
    }
  }
}

// Numbering needs a read of the last number and a write of the next one, so deciding from three
// processes at once would show any two that took the same number.
TEST_F(ForwardingTest, ThreeProcessesDecidingAtOnceNumberWithoutGapOrRepeatAndOneNoteIsFiledOnce) {
  auto a = holder_process();
  ASSERT_EQ(ask(*a, "mode")["mode"], "local");
  Json created = ask(*a, R"(call idrel_create {"title":"Choices"})");
  ASSERT_EQ(created["ok"], true) << created;
  const std::string id = created["idrel"];
  auto b = holder_process();
  auto c = holder_process();
  ASSERT_EQ(ask(*b, "mode")["mode"], "forwarding");
  ASSERT_EQ(ask(*c, "mode")["mode"], "forwarding");

  std::vector<ChildProcess*> all = {a.get(), b.get(), c.get()};
  // As with the tasks, every burst is under way before the first answer is read.
  for (std::size_t p = 0; p < all.size(); ++p) {
    all[p]->write_line("burst 10 idrel_decide {\"idrel\":\"" + id + "\",\"title\":\"Pick-" + std::to_string(p) +
                       "-%\",\"decision\":\"go\",\"why\":\"load\"} Decider" + std::to_string(p));
  }
  std::set<std::string> decision_ids, undo_ids;
  for (auto* p : all) {
    auto line = p->read_line(120s);
    ASSERT_TRUE(line);
    Json results = *parse_json(*line);
    ASSERT_EQ(results.size(), 10u) << *line;
    for (const auto& r : results) {
      ASSERT_EQ(r["ok"], true) << r;
      decision_ids.insert(r["decision_id"].get<std::string>());
      undo_ids.insert(r["undo_id"].get<std::string>());
    }
  }
  std::set<std::string> expected;
  // The numbers have three digits: 7 gives "D-007" and 30 gives "D-030". Thirty answers that make
  // up exactly this set leave room for neither a gap nor a repeat.
  for (int n = 1; n <= 30; ++n) expected.insert(std::string(n < 10 ? "D-00" : "D-0") + std::to_string(n));
  EXPECT_EQ(decision_ids, expected);
  EXPECT_EQ(undo_ids.size(), 30u);
  const std::string decisions = testing::read_file_bytes(lib / "projects" / id / "decisions.md");
  for (const std::string& d : expected) EXPECT_NE(decisions.find("### " + d + " \xC2\xB7"), std::string::npos) << d;

  // Ten identical notes at once from one process: one item, nine answers that it is already there.
  b->write_line("burst 10 idrel_note {\"idrel\":\"" + id + "\",\"text\":\"Check-the-cache-first\"} Noter");
  auto line = b->read_line(120s);
  ASSERT_TRUE(line);
  Json notes = *parse_json(*line);
  ASSERT_EQ(notes.size(), 10u) << *line;
  int filed = 0, already = 0;
  for (const auto& r : notes) {
    ASSERT_EQ(r["ok"], true) << r;
    // The answer that filed the note may lack this key, so a missing one counts as false. An
    // answer for a note already there changed nothing and therefore has a null undo id.
    if (r.value("already_there", false)) {
      ++already;
      EXPECT_TRUE(r["undo_id"].is_null()) << r;
    } else {
      ++filed;
    }
  }
  EXPECT_EQ(filed, 1);
  EXPECT_EQ(already, 9);
  const std::string inbox = testing::read_file_bytes(lib / "projects" / id / "inbox.md");
  // The first and the last occurrence are at the same place, so the text is not in the file twice.
  EXPECT_EQ(inbox.find("Check-the-cache-first"), inbox.rfind("Check-the-cache-first")) << inbox;
}

// An undo races with new lines in the same log file. Either outcome is accepted, a refusal or a
// completed undo, but no burst line may be lost and the undo may not be half done.
TEST_F(ForwardingTest, AppUndoThroughThePipeDuringABurstOfLogLines) {
  auto a = holder_process();
  ASSERT_EQ(ask(*a, "mode")["mode"], "local");
  Json created = ask(*a, R"(call idrel_create {"title":"Busy"})");
  ASSERT_EQ(created["ok"], true) << created;
  const std::string id = created["idrel"];
  Json early = ask(*a, "call idrel_log {\"idrel\":\"" + id + "\",\"text\":\"Early-line\"}");
  ASSERT_EQ(early["ok"], true) << early;
  // The path in the reply is relative to the folder of the Idrel.
  const std::string log_file = (lib / "projects" / id / early["path"].get<std::string>()).string();
  auto bots = holder_process();
  auto app = holder_process();
  ASSERT_EQ(ask(*bots, "mode")["mode"], "forwarding");
  ASSERT_EQ(ask(*app, "mode")["mode"], "forwarding");

  // Taken before the race starts, to compare the head of the file afterwards.
  const std::string before = testing::read_file_bytes(log_file);
  bots->write_line("burst 20 idrel_log {\"idrel\":\"" + id + "\",\"text\":\"Burst-line-%\"} Loader");
  // Sent through a second forwarder while the burst is running, so both reach the holder on
  // separate connections.
  app->write_line("admin undo {\"undo_id\":\"" + early["undo_id"].get<std::string>() + "\"} Ulvane-app");
  auto burst_line = bots->read_line(120s);
  auto undo_line = app->read_line(120s);
  ASSERT_TRUE(burst_line && undo_line);
  Json burst = *parse_json(*burst_line);
  ASSERT_EQ(burst.size(), 20u) << *burst_line;
  for (const auto& r : burst) ASSERT_EQ(r["ok"], true) << r;
  Json undone = *parse_json(*undo_line);

  const std::string log = testing::read_file_bytes(log_file);
  for (int i = 0; i < 20; ++i) {
    // The line break at the end keeps "Burst-line-1" from matching "Burst-line-10".
    EXPECT_NE(log.find(" Burst-line-" + std::to_string(i) + "\n"), std::string::npos) << i << "\n" << log;
  }
  if (undone.contains("error")) {
    // Refused: nothing of the undo was written, the early line stays.
    EXPECT_EQ(undone["error"], "refused") << undone;
    EXPECT_NE(log.find("Early-line"), std::string::npos);
  } else {
    EXPECT_EQ(undone["ok"], true) << undone;
    EXPECT_EQ(undone["undid"], early["undo_id"]);
    EXPECT_EQ(log.find("Early-line"), std::string::npos) << log;
  }
  // Everything before the first list entry must be unchanged, whichever way the undo went.
  EXPECT_TRUE(log.starts_with(before.substr(0, before.find("- "))));
  // Both forwarders leave before the holder does.
  ASSERT_EQ(ask(*app, "quit")["bye"], true);
  ASSERT_EQ(ask(*bots, "quit")["bye"], true);
  ASSERT_EQ(ask(*a, "quit")["bye"], true);
}

}  // namespace
}  // namespace ulvane
