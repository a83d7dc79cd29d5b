// The desktop program's windows under a window manager: where "main" starts, what it asks of the
// window manager, and that its position is saved; a screenshot of the screen is kept for a look.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/base/json_text.hpp"
#include "x_session.hpp"

namespace ulvane::app::testing {
namespace {

using namespace std::chrono_literals;

const std::string kApp = std::string(ULVANE_BINARY_DIR) + "/ulvane_app";

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The output of a short tool run in the session.
std::string tool(const XSession& x, const std::vector<std::string>& argv) {
  ProgramRun r = run_program(argv, x.env(), 30s);
  return r.code == 0 ? r.out : std::string();
}

// The X id of the program's window titled "Ulvane", once it is mapped.
std::string wait_for_window(const XSession& x, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::string ids = tool(x, {"xdotool", "search", "--onlyvisible", "--name", "^Ulvane$"});
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    std::this_thread::sleep_for(200ms);
  }
  return {};
}

std::pair<int, int> window_corner(const XSession& x, const std::string& id) {
  std::string info = tool(x, {"xwininfo", "-id", id});
  std::smatch mx, my;
  std::regex_search(info, mx, std::regex("Absolute upper-left X:\\s+(-?\\d+)"));
  std::regex_search(info, my, std::regex("Absolute upper-left Y:\\s+(-?\\d+)"));
  return {mx.empty() ? -1 : std::stoi(mx[1]), my.empty() ? -1 : std::stoi(my[1])};
}

// ui-state.json once it holds both coordinates.
Json wait_for_saved_position(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto text = read_file(file);
    if (!text.empty()) {
      auto j = Json::parse(text, nullptr, false);
      if (j.is_object() && j["x"].is_number() && j["y"].is_number()) return j;
    }
    std::this_thread::sleep_for(100ms);
  }
  return nullptr;
}

struct RunningApp {
  RunningApp(const XSession& x, const std::vector<std::string>& args) {
    std::vector<std::string> argv{kApp};
    argv.insert(argv.end(), args.begin(), args.end());
    auto c = platform::ChildProcess::spawn(argv, {x.env(), true});
    if (!c) throw std::runtime_error("couldn't start ulvane_app");
    child.emplace(std::move(*c));
  }
  std::optional<platform::ChildProcess> child;
};

TEST(Windows, MainStartsInTheWorkAreaAndIsSaved) {
  for (bool pinned : {false, true}) {
    XSession x({.window_manager = true});
    auto base = x.folder() / "demo";
    std::filesystem::create_directories(base);
    if (pinned) std::ofstream(base / "ui-state.json") << R"({"pinned": true})";
    RunningApp app(x, {"--demo", "--demo-base", base.string()});
    std::string id = wait_for_window(x, 60s);
    ASSERT_FALSE(id.empty());
    // No panel under this window manager: the work area is the whole screen.
    EXPECT_EQ(window_corner(x, id), (std::pair{24, 24}));
    std::string state = tool(x, {"xprop", "-id", id, "_NET_WM_STATE"});
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << state;
    EXPECT_EQ(state.find("_NET_WM_STATE_ABOVE") != std::string::npos, pinned) << state;
    if (!pinned) {
      auto saved = wait_for_saved_position(base / "ui-state.json", 5s);
      EXPECT_EQ(saved["x"], 24) << saved;
      EXPECT_EQ(saved["y"], 24) << saved;
    }
    // The page has drawn the button: the window is not one flat colour.
    std::this_thread::sleep_for(3s);
    auto shot = x.folder() / (pinned ? "main-pinned.png" : "main.png");
    // The window itself: without a compositor the root window does not show what a transparent one drew.
    tool(x, {"import", "-window", id, shot.string()});
    auto keep = std::getenv("ULVANE_SCREENSHOT_DIR");
    if (keep) std::filesystem::copy_file(shot, std::filesystem::path(keep) / shot.filename(),
                                         std::filesystem::copy_options::overwrite_existing);
    std::string spread = tool(x, {"convert", shot.string(), "-format", "%[fx:standard_deviation]", "info:"});
    ASSERT_FALSE(spread.empty());
    EXPECT_GT(std::stod(spread), 0.0);
  }
}

}  // namespace
}  // namespace ulvane::app::testing
