/*
 * Writes real files in a temporary folder through atomic_write, then looks at what the disk holds:
 * the exact bytes, the permission bits and the names left beside the target. The cases go from
 * plain writes over existing modes to failures, where the old content must survive and no
 * temporary file may stay. Two tests change process-wide state (umask, file-size limit, signal
 * handling) and put it back for the tests that run after them.
 */
#include "core/base/atomic_write.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fs_temp_dir.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file_bytes;
using testing::TempDir;

// Looks only at the direct entries of the folder, so callers pass the one that holds the target,
// which is where the temporary file is made.
int leftover_temps(const fs::path& folder) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".ulvane-") && name.ends_with(".tmp")) ++n;
  }
  return n;
}

// The mask drops the file type and keeps the permission bits: an st_mode of 0100644 compares as
// 0644.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AtomicWrite, WritesBytesExactlyAndLeavesNoTemp) {
  TempDir dir;
  struct Case {
    std::string rel;
    std::string before;  // empty: no file yet
    std::string content;
  };
  // The 5000 old bytes must not show behind the 5 new ones. The binary case passes its length, 7,
  // because the string would otherwise end at the zero byte.
  const Case cases[] = {
      {"new/deep/folders/file.md", "", "hello\n"},
      {"empty.md", "", ""},
      {"shrink.md", std::string(5000, 'x'), "short"},
      {"truncate.md", "something", ""},
      {"bytes.bin", "", std::string("a\r\nb\0c\xff", 7)},
  };
  for (const auto& c : cases) {
    const fs::path target = dir / c.rel;
    if (!c.before.empty()) {
      ASSERT_TRUE(atomic_write(target, c.before));
    }
    ASSERT_TRUE(atomic_write(target, c.content)) << c.rel;
    EXPECT_EQ(read_file_bytes(target), c.content) << c.rel;
    EXPECT_EQ(leftover_temps(target.parent_path()), 0) << c.rel;
  }
}

TEST(AtomicWrite, KeepsTheModeOfAnExistingFile) {
  TempDir dir;
  // The mode of a new file depends on the umask: with 022, the wanted 0644 is 0666 less the write
  // bits of group and others.
  const mode_t old_umask = ::umask(022);
  struct Case {
    const char* name;
    int before;  // -1: no file yet
    FileAccess access;
    mode_t want;
  };
  const Case cases[] = {
      {"secret.json", 0600, FileAccess::keep, 0600},
      {"script.sh", 0755, FileAccess::keep, 0755},
      {"fresh.md", -1, FileAccess::keep, 0644},
      {"tokens.json", 0644, FileAccess::owner_only, 0600},
      {"new-tokens.json", -1, FileAccess::owner_only, 0600},
  };
  for (const auto& c : cases) {
    const fs::path target = dir / c.name;
    if (c.before >= 0) {
      ASSERT_TRUE(atomic_write(target, "old"));
      ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    ASSERT_TRUE(atomic_write(target, "new", c.access)) << c.name;
    EXPECT_EQ(mode_of(target), c.want) << c.name;
    EXPECT_EQ(read_file_bytes(target), "new");
  }
  ::umask(old_umask);
}

TEST(AtomicWrite, FailuresLeaveTheTargetAndNoTemp) {
  TempDir dir;
  const std::string tail = ". Check the library folder is writable and retry.";

  // A bare file name has an empty parent path, so it names no folder to write in.
  auto no_parent = atomic_write("relative.md", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), CoreError::internal("Bad target path."));

  // A parent "folder" that is a file cannot be created.
  ASSERT_TRUE(atomic_write(dir / "plain", "file"));
  auto blocked = atomic_write(dir / "plain" / "child.md", "x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ErrorKind::internal);
  EXPECT_TRUE(blocked.error().message.starts_with("Disk error: ")) << blocked.error().message;
  EXPECT_TRUE(blocked.error().message.ends_with(tail)) << blocked.error().message;
  EXPECT_EQ(read_file_bytes(dir / "plain"), "file");

  // A write that the file-size limit cuts short names the temporary file in the text.
  const fs::path target = dir / "big.md";
  ASSERT_TRUE(atomic_write(target, "old content"));
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an error that atomic_write can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit drops, so it can be raised again afterwards. The 2048 bytes below cannot
  // fit in 1000.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto too_big = atomic_write(target, std::string(2048, 'y'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Limit and handler are back before the first assertion on the result, because a failed ASSERT
  // leaves the test at once.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(too_big);
  const std::regex want("Disk error: File too large at path " + (dir.path() / "").string() +
                        R"(\.ulvane-[A-Za-z0-9]{6}\.tmp\. Check the library folder is writable and retry\.)");
  EXPECT_TRUE(std::regex_match(too_big.error().message, want)) << too_big.error().message;
  EXPECT_EQ(read_file_bytes(target), "old content");
  EXPECT_EQ(leftover_temps(dir.path()), 0);
}

TEST(AtomicWrite, RenameThatCannotClearFailsAtOnce) {
  TempDir dir;
  // A folder in the target's place refuses every rename for good; waiting out the retries of a
  // passing failure would only delay the error.
  const fs::path target = dir / "busy";
  fs::create_directories(target);
  ASSERT_TRUE(atomic_write(target / "inside.md", "kept"));
  const auto start = std::chrono::steady_clock::now();
  auto r = atomic_write(target, "new");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), disk_error("Is a directory"));
  // The bound scales with the number of attempts, so it stays in step when that constant changes.
  EXPECT_LT(elapsed, std::chrono::milliseconds(10 * platform::kRenameAttempts));
  EXPECT_EQ(read_file_bytes(target / "inside.md"), "kept");
  EXPECT_EQ(leftover_temps(dir.path()), 0);
}

}  // namespace
}  // namespace ulvane
