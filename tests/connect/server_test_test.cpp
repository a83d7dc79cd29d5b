/*
 * Runs configured servers as real child processes and checks the verdict, the server name, the
 * tool count and the timings that come back. A helper program plays well-behaved and broken
 * servers by mode name, while one test starts the real server against a fixture library. Limits
 * are 60 seconds where an answer or an early failure is expected and a fraction of a second where
 * the deadline itself is under test. The /proc helpers then confirm that no child or grandchild is
 * left running.
 */
#include "connect/server_test.hpp"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "connect_fixture.hpp"
#include "support/access_child.hpp"

namespace ulvane::connect {
namespace {

using namespace std::chrono_literals;
using testing_support::ProfileFixture;

// The mode is the first argument and selects the behaviour. The bot name "Cursor" is there to be
// replaced: the expected server names end in kTestBotName instead.
Json fake(const std::string& mode, Json env = Json::object()) {
  return {{"command", ulvane::testing::test_program("fake_mcp_server")}, {"args", {mode, "--bot", "Cursor"}}, {"env", env}};
}

// Processes whose parent is this test process, from /proc.
int children_of_this_process() {
  // Zombies are counted too, because their stat file still names the parent. A result of 0
  // therefore means that children were reaped, not merely killed.
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // Entries that aren't processes, and processes that end during the scan, give no line and are
    // skipped.
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself hold spaces or a ")", so the fields
    // are counted from the last one. In "12 (a) b) S 7" the text two characters further on starts
    // at "S 7", the state and the parent id.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    n += ppid == ::getpid();
  }
  return n;
}

// Whether a process of that id still runs (an ended one reparented to an init that does not reap
// shows as a zombie).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  // The state letter sits two characters after the closing parenthesis, and Z marks a zombie.
  return close != std::string::npos && line.substr(close + 2, 1) != "Z";
}

TEST(ServerTest, TestArgs) {
  using V = std::vector<std::string>;
  const std::string t(kTestBotName);
  struct Case {
    V in, out;
  };
  // Each bot value is replaced, in both spellings and in the "=" form, and a pair is appended when
  // there was none. A lone "--bot" at the end has no value to replace, so it stays and a full pair
  // follows it. Matching is case-sensitive, which leaves "--BOT X" alone.
  const Case cases[] = {
      {{"--library", "L", "--bot", "Claude Code"}, {"--library", "L", "--bot", t}},
      {{"--bot=Cursor"}, {"--bot=" + t}},
      {{"--bot="}, {"--bot=" + t}},
      {{"-b", "X"}, {"-b", t}},
      {{}, {"--bot", t}},
      {{"--bot"}, {"--bot", "--bot", t}},
      {{"--BOT", "X"}, {"--BOT", "X", "--bot", t}},
      {{"--bot", "a", "-b", "b"}, {"--bot", t, "-b", t}},
  };
  for (const Case& c : cases) EXPECT_EQ(test_args(c.in), c.out);
}

TEST(ServerTest, RealServerHasAllTools) {
  ProfileFixture f;
  const Json entry = {{"type", "stdio"},
                      {"command", ulvane::testing::test_program("ulvane-mcp")},
                      {"args", {"--library", f.target.library.string(), "--bot", "Claude Code"}},
                      {"env", Json::object()}};
  const ServerTestResult r = run_server_test(entry, 60s);
  EXPECT_TRUE(r.ok) << r.detail;
  EXPECT_EQ(r.detail, "23 tools reachable.");
  EXPECT_EQ(r.tools, 23u);
  EXPECT_TRUE(r.server.ends_with(" 0.9.5")) << r.server;
  EXPECT_GE(r.total_ms, r.handshake_ms);

  // Another process holds the Library: the server under test reaches it through that process.
  ulvane::testing::ChildProcess holder({ulvane::testing::test_program("library_holder"), f.target.library.string()});
  // Waiting for the reply proves that the holder is up before the second run starts. Without it
  // the server might get to the library first and the case would not be tested.
  holder.write_line("mode");
  auto mode = holder.read_line(60s);
  ASSERT_TRUE(mode) << "holder did not start";
  ASSERT_NE(mode->find("\"mode\""), std::string::npos) << *mode;
  const ServerTestResult held = run_server_test(entry, 60s);
  EXPECT_TRUE(held.ok) << held.detail;
}

TEST(ServerTest, StandInServers) {
  struct Case {
    Json entry;
    bool ok;
    std::string detail, server;
    std::size_t tools;
  };
  const std::string bot(kTestBotName);
  // The server text is name, space, version, so a missing version leaves "fake " with its trailing
  // space. A wrong tool count still reports the server and the 24 tools, whereas the other
  // failures leave the name empty and the count at 0. A non-string environment value such as 5
  // must not stop the run.
  const Case cases[] = {
      {fake("noise", {{"FAKE_SERVER_NAME", "noisy"}, {"IGNORED", 5}}), true, "23 tools reachable.", "noisy " + bot, 23},
      {fake("pages"), true, "23 tools reachable.", "fake " + bot, 23},
      {fake("tools24"), false, "Expected 23 tools, got 24.", "fake " + bot, 24},
      {fake("no_version"), true, "23 tools reachable.", "fake ", 23},
      {fake("huge_line"), true, "23 tools reachable.", "after-huge " + bot, 23},
      {fake("list_error"), false, "The server answered tools/list with an error: boom", "", 0},
      {fake("list_error_raw"), false, "The server answered tools/list with an error: 7", "", 0},
      {fake("no_list"), false,
       "The server's tools/list reply had no tool list: {\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}", "", 0},
      {fake("exit"), false, "The server didn't answer in time (or exited).", "", 0},
      {fake("close_input"), false, "The server closed its input: Broken pipe.", "", 0},
      {Json{{"args", {"x"}}}, false, "The entry has no command.", "", 0},
      {Json{{"command", ""}}, false, "The entry has no command.", "", 0},
      {Json("ulvane-mcp"), false, "The entry has no command.", "", 0},
      {Json{{"command", "/nonexistent/ulvane-mcp"}}, false,
       "Couldn't start /nonexistent/ulvane-mcp: No such file or directory.", "", 0},
  };
  for (const Case& c : cases) {
    const ServerTestResult r = run_server_test(c.entry, 60s);
    EXPECT_EQ(r.ok, c.ok) << c.entry.dump();
    EXPECT_EQ(r.detail, c.detail) << c.entry.dump();
    EXPECT_EQ(r.server, c.server) << c.entry.dump();
    EXPECT_EQ(r.tools, c.tools) << c.entry.dump();
    // The handshake time is reported as 0 even when only tools/list failed, after the handshake.
    // The 24-tool case is left out because it got a full list.
    if (!c.ok && c.tools == 0) {
      EXPECT_EQ(r.handshake_ms, 0u);
    }
    // An exiting server fails at once, not at the deadline.
    EXPECT_LT(r.total_ms, 30000u) << c.entry.dump();
  }
}

TEST(ServerTest, DeadlineKillsAHangingServer) {
  for (const char* mode : {"hang", "hang_after_init", "string_id"}) {
    const ServerTestResult r = run_server_test(fake(mode), 300ms);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "The server didn't answer in time (or exited).") << mode;
    EXPECT_EQ(r.handshake_ms, 0u);
    EXPECT_GE(r.total_ms, 300u);
  }
  // This relies on the test process having no other child at this point, as the count doesn't tell
  // whose child it is.
  EXPECT_EQ(children_of_this_process(), 0);
  // A server started through a shell is a grandchild: the deadline ends it too, not only the shell.
  ulvane::testing::TempDir dir;
  const fs::path pid_file = dir / "server.pid";
  // The shell writes the id of its background job to the file and then waits, so both are alive
  // when the 500 ms run out.
  const Json through_shell = {{"command", "sh"},
                              {"args", {"-c", "sleep 1000 & echo $! > '" + pid_file.string() + "'; wait"}}};
  const ServerTestResult shell = run_server_test(through_shell, 500ms);
  EXPECT_EQ(shell.detail, "The server didn't answer in time (or exited).");
  std::ifstream pid_in(pid_file);
  pid_t server = 0;
  ASSERT_TRUE(pid_in >> server);
  // The group's end is signalled, not waited for: a loaded machine takes a moment to let the grandchild go.
  for (int i = 0; i < 100 && running(server); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(running(server));
  // Cleans up after a failed expectation, so that the sleeping process doesn't outlast the test
  // run.
  if (running(server)) ::kill(server, SIGKILL);
  // The largest limit saturates instead of wrapping round into the past.
  const ServerTestResult r = run_server_test(fake("pages"), std::chrono::milliseconds::max());
  EXPECT_TRUE(r.ok) << r.detail;
}

}  // namespace
}  // namespace ulvane::connect
