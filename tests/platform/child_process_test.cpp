#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace ulvane::platform {
namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(ChildProcess, PipesEnvironmentAndSearchPath) {
  ::setenv("ULVANE_CHILD_KEEP", "ours", 1);
  ::setenv("ULVANE_CHILD_OVER", "ours", 1);
  // A bare name is found on PATH; no shell is involved in starting it.
  auto child = ChildProcess::spawn(
      {"sh", "-c", "read line; echo \"got $line $ULVANE_CHILD_KEEP $ULVANE_CHILD_OVER\"; echo err >&2; ls /proc/self/fd"},
      SpawnOptions{{{"ULVANE_CHILD_OVER", "theirs"}}, false});
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_FALSE(child->write_input("hello\n"));
  child->close_input();
  const std::string out = read_all(child->output_fd());
  // Descriptors 0, 1, 2 and the one ls opens for the listing: nothing else of ours leaks in.
  EXPECT_EQ(out, "got hello ours theirs\n0\n1\n2\n3\n");
  child->kill_and_wait();
}

TEST(ChildProcess, WritingToAClosedInputIsAnError) {
  auto child = ChildProcess::spawn({"sh", "-c", "exec 0<&-; echo closed"});
  ASSERT_TRUE(child);
  char buf[16];
  ASSERT_GT(::read(child->output_fd(), buf, sizeof buf), 0);
  // SIGPIPE would end this test program; the write reports EPIPE instead.
  std::error_code ec;
  for (int i = 0; i < 100 && !ec; ++i) ec = child->write_input(std::string(65536, 'x'));
  EXPECT_EQ(ec, std::error_code(EPIPE, std::system_category()));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(ChildProcess, KillAndWaitEndsAHangingChild) {
  auto child = ChildProcess::spawn({"sleep", "600"});
  ASSERT_TRUE(child);
  const pid_t pid = child->pid();
  EXPECT_FALSE(child->try_wait());
  child->kill_and_wait();
  EXPECT_NE(::kill(pid, 0), 0);
  auto missing = ChildProcess::spawn({"/nonexistent/program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::system_category()));
}

// What a child in its own group started goes with it, at the deadline's kill as when it ends alone.
TEST(ChildProcess, AChildInItsOwnGroupIsEndedWithWhatItStarted) {
  for (const bool leader_ends_first : {false, true}) {
    SpawnOptions options;
    options.own_process_group = true;
    auto child = ChildProcess::spawn({"sh", "-c", "sleep 1000 & echo $!; read line; exit 0"}, options);
    ASSERT_TRUE(child);
    char buf[32] = {};
    ASSERT_GT(::read(child->output_fd(), buf, sizeof buf - 1), 0);
    const pid_t server = static_cast<pid_t>(std::stol(buf));
    EXPECT_EQ(::getpgid(server), child->pid());
    if (leader_ends_first) {
      ASSERT_FALSE(child->write_input("end\n"));
      while (!child->try_wait()) ::usleep(1000);
    } else {
      child->kill_and_wait();
    }
    // Ended (a zombie at most, waiting for an init that does not reap).
    for (int i = 0; i < 2000 && ::kill(server, 0) == 0; ++i) {
      std::string state;
      std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
      std::getline(stat, state);
      if (state.find(") Z ") != std::string::npos) break;
      ::usleep(1000);
    }
    std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
    std::string state;
    if (std::getline(stat, state)) EXPECT_NE(state.find(") Z "), std::string::npos) << leader_ends_first << state;
  }
}

}  // namespace
}  // namespace ulvane::platform
