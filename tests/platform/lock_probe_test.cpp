#include "platform/lock_probe.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fs_temp_dir.hpp"

namespace ulvane::platform {
namespace {

namespace fs = std::filesystem;

// True when a fresh open file description can take the lock right now (and it is let go again).
bool lockable(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

int open_lock(const fs::path& p) { return ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); }

TEST(LockProbe, MissingFileAnswersFree) {
  ulvane::testing::TempDir dir;
  EXPECT_TRUE(probe_file_lock(dir / "no-such-folder" / "lock"));
  EXPECT_TRUE(probe_file_lock(dir / "lock"));
  EXPECT_FALSE(fs::exists(dir / "lock"));  // probing never creates it
}

TEST(LockProbe, HolderInThisProcessIsSeenAndKeepsItsLock) {
  ulvane::testing::TempDir dir;
  const fs::path lock = dir / "lock";
  const int holder = open_lock(lock);
  ASSERT_GE(holder, 0);
  EXPECT_TRUE(probe_file_lock(lock));
  EXPECT_TRUE(lockable(lock));  // a free answer leaves the file unlocked

  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(probe_file_lock(lock));
  // The probe's close must not have dropped the holder's lock: a second probe and a fresh open agree.
  EXPECT_FALSE(probe_file_lock(lock));
  EXPECT_FALSE(lockable(lock));

  // Another process sees it held as well.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(probe_file_lock(lock) ? 1 : 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child probe answered free";

  ::close(holder);
  EXPECT_TRUE(probe_file_lock(lock));
}

TEST(LockProbe, HolderInAnotherProcess) {
  ulvane::testing::TempDir dir;
  const fs::path lock = dir / "lock";
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the parent's end may keep the release pipe open, or the read below never sees EOF.
    ::close(release[1]);
    ::alarm(30);
    const int fd = open_lock(lock);
    const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_FALSE(probe_file_lock(lock));
  EXPECT_FALSE(probe_file_lock(lock));

  // The lock goes with the process.
  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(probe_file_lock(lock));
  for (int fd : {ready[0], ready[1], release[0]}) ::close(fd);
}

}  // namespace
}  // namespace ulvane::platform
