/*
 * Checks the app log as it stands on disk: the text of one line, the place of the file, the trim
 * at the size limit and whole lines under eight writers. The path given to `set_log_path` is where
 * later `log_line` calls write, so each writing test first points it at its own temporary folder.
 */
#include "app/app_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/fs_temp_dir.hpp"

namespace ulvane::app {
namespace {

using namespace std::chrono;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AppLog, LineFormat) {
  // The stamp is seconds, a dot and the milliseconds padded to three digits: 1765650123045 ms
  // gives 1765650123.045. A time before the epoch, here -5 ms, reads as 0.000.
  struct Case {
    system_clock::time_point at;
    std::string want;
  } cases[] = {
      {system_clock::time_point(milliseconds(1765650123045)), "[1765650123.045] full view closed\n"},
      {system_clock::time_point(milliseconds(1000)), "[1.000] full view closed\n"},
      {system_clock::time_point(milliseconds(-5)), "[0.000] full view closed\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_line_text(c.at, "full view closed"), c.want);
}

TEST(AppLog, LogBesideTheUiStateFile) {
  EXPECT_EQ(log_path_for("/t/s.json"), std::filesystem::path("/t/ulvane-app.log"));
}

TEST(AppLog, FileTrimmedOnlyWhenLargerThanTheLimit) {
  ulvane::testing::TempDir dir;
  auto log = dir.path() / "ulvane-app.log";
  set_log_path(log);
  for (std::uintmax_t size : {kLogTrimBytes, kLogTrimBytes + 1}) {
    std::ofstream(log, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    log_line("next");
    auto text = read_all(log);
    if (size == kLogTrimBytes) {
      EXPECT_EQ(text.size(), kLogTrimBytes + log_line_text(system_clock::now(), "next").size());
    } else {
      // One byte over the limit loses the old text, while a file of exactly the limit keeps it and
      // grows by one line.
      EXPECT_EQ(text.find("xx"), std::string::npos);
      EXPECT_TRUE(text.ends_with("] next\n")) << text;
    }
  }
}

TEST(AppLog, EightThreadsNeverMixALine) {
  ulvane::testing::TempDir dir;
  auto log = dir.path() / "ulvane-app.log";
  set_log_path(log);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log_line(std::string(300, static_cast<char>('a' + t)) + " " + std::to_string(i));
    });
  for (auto& t : threads) t.join();
  std::istringstream in(read_all(log));
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    auto body = line.substr(line.find("] ") + 2);
    // Index 300 is the space after 300 equal letters; a letter from another thread would end the
    // run sooner.
    ASSERT_EQ(body.find_first_not_of(body[0]), 300u) << line;
  }
  EXPECT_EQ(lines, 1600);
}

}  // namespace
}  // namespace ulvane::app
