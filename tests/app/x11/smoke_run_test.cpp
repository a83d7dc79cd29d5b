// The desktop program itself under a private X server, with the real pages: smoke runs end on their own
// with the report and the exit code of what the page showed.
#include <gtest/gtest.h>

#include "core/base/json_text.hpp"
#include "x_session.hpp"

namespace ulvane::app::testing {
namespace {

using namespace std::chrono_literals;

const std::string kApp = std::string(ULVANE_BINARY_DIR) + "/ulvane_app";

// The Idrels of a built Library: the folders under projects/.
int idrel_count(const std::filesystem::path& library) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(library / "projects"))
    if (e.is_directory() && !e.path().filename().string().starts_with(".")) ++n;
  return n;
}

// Every file under `root`, relative to it.
std::vector<std::string> files_under(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); it != std::filesystem::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), root).string());
  return out;
}

TEST(SmokeRun, DemoLibraryWithTheRealPages) {
  XSession x;
  auto base = x.folder() / "demo";
  auto out = x.folder() / "report.json";
  ProgramRun r = run_program({kApp, "--demo", "--demo-base", base.string(), "--smoke", "--smoke-out", out.string()}, x.env(), 120s);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, read_text(out) + "\n");
  auto report = Json::parse(read_text(out));
  EXPECT_EQ(report["tiles"], idrel_count(base / "demo-library"));
  EXPECT_EQ(report["tab"], "float");
  EXPECT_EQ(report["mode"], "local");
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["demo"], true);
  EXPECT_EQ(report["library"], (base / "demo-library").string());
  EXPECT_TRUE(std::filesystem::exists(base / "ulvane-app.log"));
  // Nothing of the run lands in the user's own folders.
  EXPECT_EQ(files_under(x.home() / ".local/state"), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(x.home() / "Documents"));
}

TEST(SmokeRun, EmptyLibraryEndsWithThree) {
  XSession x;
  auto library = x.folder() / "empty-library";
  ProgramRun r = run_program({kApp, "--library", library.string(), "--smoke"}, x.env(), 120s);
  ASSERT_EQ(r.code, 3) << r.out;
  auto report = Json::parse(r.out);
  EXPECT_EQ(report["tiles"], 0);
  EXPECT_EQ(report["ok"], false);
}

TEST(SmokeRun, PagesThatNeverReportEndWithFour) {
  XSession x;
  // The 60 s wait shortened to 60 ms: the page cannot report that soon.
  Env env = with(x.env(), "ULVANE_TEST_TIME_DIVISOR", "1000");
  ProgramRun r = run_program({kApp, "--demo", "--demo-base", (x.folder() / "demo").string(), "--smoke"}, env, 120s);
  EXPECT_EQ(r.code, 4) << r.out;
  EXPECT_EQ(r.out, "");
}

TEST(SmokeRun, WithoutADisplayOrWithBadArguments) {
  XSession x;
  Env env = with(x.env(), "DISPLAY", ":9999");
  ProgramRun no_display = run_program({kApp, "--demo", "--demo-base", (x.folder() / "demo").string(), "--smoke"}, env, 60s);
  EXPECT_EQ(no_display.code, 1);
  ProgramRun bad = run_program({kApp, "--library"}, {{"DISPLAY", ""}}, 30s);
  EXPECT_EQ(bad.code, 2);
}

}  // namespace
}  // namespace ulvane::app::testing
