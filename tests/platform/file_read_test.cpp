#include "platform/file_read.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/fs_temp_dir.hpp"

namespace ulvane::platform {
namespace {

namespace fs = std::filesystem;

struct Want {
  std::string bytes;  // when read
  bool not_found = false;
  std::string error;  // empty when read
};

void expect_read(const fs::path& p, const Want& want) {
  // A read that waits would end the test here instead of hanging the run.
  ::alarm(20);
  auto got = read_file_bytes(p);
  ::alarm(0);
  if (want.error.empty()) {
    ASSERT_TRUE(got.has_value()) << p << ": " << got.error().text;
    EXPECT_EQ(*got, want.bytes) << p;
  } else {
    ASSERT_FALSE(got.has_value()) << p;
    EXPECT_EQ(got.error().not_found, want.not_found) << p;
    EXPECT_EQ(got.error().text, want.error) << p;
  }
}

TEST(ReadFileBytes, EachKindOfEntry) {
  ulvane::testing::TempDir dir;
  dir.write("a.md", "# A\r\nline\n");
  dir.write("empty.md", "");
  fs::create_symlink(dir / "a.md", dir / "link.md");
  fs::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo.md").c_str(), 0600), 0);

  const struct {
    fs::path path;
    Want want;
  } cases[] = {
      {dir / "a.md", {"# A\r\nline\n", false, ""}},
      {dir / "empty.md", {"", false, ""}},
      {dir / "link.md", {"# A\r\nline\n", false, ""}},
      {dir / "missing.md", {"", true, "No such file or directory"}},
      {dir / "a.md" / "under-a-file.md", {"", true, "Not a directory"}},
      {dir / "folder", {"", false, "Is a directory"}},
      {dir / "fifo.md", {"", false, "not a regular file"}},
      {"/dev/null", {"", false, "not a regular file"}},
  };
  for (const auto& c : cases) expect_read(c.path, c.want);
}

// A FIFO that a writer holds open, with data waiting, is refused all the same: what reads Library
// files must not take a stream for a file.
TEST(ReadFileBytes, FifoWithAWriterIsRefused) {
  ulvane::testing::TempDir dir;
  const fs::path fifo = dir / "y.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "data\n", 5), 5);
  expect_read(fifo, {"", false, "not a regular file"});
  ::close(writer);
  ::close(reader);
}

}  // namespace
}  // namespace ulvane::platform
