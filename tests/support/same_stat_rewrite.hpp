// Rewrites a file with new bytes of the same length and sets its access and modification times back,
// so that only its content tells the change apart.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include <gtest/gtest.h>

namespace ulvane::testing {

inline void rewrite_keeping_size_and_time(const std::filesystem::path& file, std::string_view bytes) {
  struct stat old {};
  ASSERT_EQ(::stat(file.c_str(), &old), 0);
  ASSERT_EQ(static_cast<std::size_t>(old.st_size), bytes.size());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  const struct timespec times[2] = {old.st_atim, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat now {};
  ASSERT_EQ(::stat(file.c_str(), &now), 0);
  ASSERT_EQ(now.st_size, old.st_size);
  ASSERT_EQ(now.st_mtim.tv_sec, old.st_mtim.tv_sec);
  ASSERT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
}

}  // namespace ulvane::testing
