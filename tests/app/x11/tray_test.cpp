// The tray icon in an XEmbed tray (trayer) beside a window manager: the left click hides and shows
// "main", the menu's "Keep on top" ticks and saves, and "Quit Ulvane" ends the program with 0.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <fstream>

#include "core/base/json_text.hpp"
#include "x_session.hpp"

namespace ulvane::app::testing {
namespace {

using namespace std::chrono_literals;

const std::string kApp = std::string(ULVANE_BINARY_DIR) + "/ulvane_app";

std::string tool(const XSession& x, const std::vector<std::string>& argv) {
  ProgramRun r = run_program(argv, x.env(), 30s);
  return r.code == 0 ? r.out : std::string();
}

bool main_visible(const XSession& x) { return !tool(x, {"xdotool", "search", "--onlyvisible", "--name", "^Ulvane$"}).empty(); }

template <class F>
bool eventually(F f, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return f();
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Tray, ClicksMenuAndQuit) {
  XSession x({.window_manager = true, .tray = true});
  auto base = x.folder() / "demo";
  auto c = platform::ChildProcess::spawn({kApp, "--demo", "--demo-base", base.string()}, {x.env(), true});
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(eventually([&] { return main_visible(x); }, 60s));
  // trayer holds the one icon at the left of its strip along the top right of the 1280-pixel screen.
  const std::string ix = "1176", iy = "16";
  auto click = [&](const char* button) { tool(x, {"xdotool", "mousemove", "--sync", ix, iy, "click", button}); };
  std::this_thread::sleep_for(1s);

  click("1");
  EXPECT_TRUE(eventually([&] { return !main_visible(x); }, 5s));
  click("1");
  EXPECT_TRUE(eventually([&] { return main_visible(x); }, 5s));

  // The menu opens on the right button: "Show / hide Ulvane", "Keep on top", "Quit Ulvane".
  click("3");
  std::this_thread::sleep_for(500ms);
  tool(x, {"xdotool", "key", "Down", "Down", "Return"});
  EXPECT_TRUE(eventually(
      [&] {
        auto j = Json::parse(read_file(base / "ui-state.json"), nullptr, false);
        return j.is_object() && j["pinned"] == true;
      },
      5s))
      << read_file(base / "ui-state.json");

  click("3");
  std::this_thread::sleep_for(500ms);
  tool(x, {"xdotool", "key", "Down", "Down", "Down", "Return"});
  std::optional<int> status;
  eventually([&] { return (status = c->try_wait()).has_value(); }, 30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // The Library's lock went with the program.
  int fd = ::open((base / "demo-library" / ".ulvane" / "lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

}  // namespace
}  // namespace ulvane::app::testing
