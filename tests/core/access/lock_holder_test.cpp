// Reading back who the lock file names, and whether that process still runs.
#include "core/access/lock_holder.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/fs_temp_dir.hpp"

namespace ulvane {
namespace {

TEST(LockHolder, TheLineNamesTheHolderAndAnythingElseNamesNobody) {
  ulvane::testing::TempDir dir;
  struct Case {
    std::optional<std::string> content;  // none: no lock file at all
    std::optional<pid_t> pid;
  };
  const Case cases[] = {
      {lock_holder_line(4321), 4321},
      {"pid 4321", 4321},  // a line feed that was never written
      {std::nullopt, std::nullopt},
      {"", std::nullopt},  // taken, and its line not written yet
      {"pid \n", std::nullopt},
      {"pid x1\n", std::nullopt},
      {"pid -5\n", std::nullopt},
      {"pid 0\n", std::nullopt},
      {"pid 12 3\n", std::nullopt},
      {"pid 99999999999999999999\n", std::nullopt},
      {"4321\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.value_or("(no file)"));
    std::filesystem::remove(dir / ".ulvane" / "lock");
    if (c.content) dir.write(".ulvane/lock", *c.content);
    EXPECT_EQ(lock_holder_pid(dir.path()), c.pid);
  }
}

TEST(LockHolder, RunningOnlyWhileTheNamedProcessExists) {
  ulvane::testing::TempDir dir;
  dir.write(".ulvane/lock", lock_holder_line(::getpid()));
  EXPECT_TRUE(lock_holder_running(dir.path()));

  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  dir.write(".ulvane/lock", lock_holder_line(child));
  EXPECT_FALSE(lock_holder_running(dir.path())) << "a process that has ended";
  dir.write(".ulvane/lock", "");
  EXPECT_FALSE(lock_holder_running(dir.path()));
}

}  // namespace
}  // namespace ulvane
