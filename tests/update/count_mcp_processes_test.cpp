#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "platform/process_list.hpp"
#include "support/fs_temp_dir.hpp"
#include "update/update_service.hpp"

namespace ulvane::update {
namespace {

namespace fs = std::filesystem;

// A copy of sleep named ulvane-mcp, in a folder every user may enter.
fs::path fake_server(const testing::TempDir& dir, const char* sub) {
  fs::permissions(dir.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::create_directories(dir / sub);
  fs::permissions(dir / sub, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  const fs::path p = dir / sub / "ulvane-mcp";
  fs::copy_file("/bin/sleep", p);
  return p;
}

TEST(CountMcpProcesses, CountsThisUsersServersAlsoOnADeletedFileButNotAnotherUsers) {
  testing::TempDir dir;
  // Other work on this machine may run real servers, so the counts below are over that base; a name
  // nothing runs under counts none.
  EXPECT_EQ(platform::count_own_processes_named("ulvane-mcp-nothing-runs-this"), 0u);
  const std::uint64_t base = count_mcp_processes();
  const fs::path exe = fake_server(dir, "a");
  auto one = platform::ChildProcess::spawn({exe.string(), "60"});
  auto two = platform::ChildProcess::spawn({exe.string(), "60"});
  ASSERT_TRUE(one && two);
  EXPECT_EQ(count_mcp_processes(), base + 2);

  const fs::path gone = fake_server(dir, "b");
  auto deleted = platform::ChildProcess::spawn({gone.string(), "60"});
  ASSERT_TRUE(deleted);
  fs::remove(gone);
  EXPECT_EQ(count_mcp_processes(), base + 3);

  // Named like it but another program: not counted.
  fs::copy_file("/bin/sleep", dir / "a/ulvane-mcp-old");
  auto other_name = platform::ChildProcess::spawn({(dir / "a/ulvane-mcp-old").string(), "60"});
  ASSERT_TRUE(other_name);
  EXPECT_EQ(count_mcp_processes(), base + 3);

  if (::geteuid() == 0) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
      const char* argv[] = {exe.c_str(), "60", nullptr};
      ::execv(exe.c_str(), const_cast<char* const*>(argv));
      ::_exit(8);
    }
    ASSERT_GT(pid, 0);
    // Wait until the child runs the program as the other user, then count.
    bool running = false;
    for (int i = 0; i < 2000 && !running; ++i) {
      std::error_code ec;
      running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe;
      if (!running) ::usleep(2000);
    }
    EXPECT_TRUE(running);
    EXPECT_EQ(count_mcp_processes(), base + 3);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  one->kill_and_wait();
  two->kill_and_wait();
  deleted->kill_and_wait();
  other_name->kill_and_wait();
  EXPECT_EQ(count_mcp_processes(), base);
}

}  // namespace
}  // namespace ulvane::update
