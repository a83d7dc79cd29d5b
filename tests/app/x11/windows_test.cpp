// The desktop program's windows under a window manager: where "main" starts, what it asks of the
// window manager, and that its position is saved; a screenshot of the screen is kept for a look.
#include <gtest/gtest.h>

#include <regex>

#include "core/base/json_text.hpp"
#include "x_session.hpp"

namespace ulvane::app::testing {
namespace {

using namespace std::chrono_literals;

const std::string kApp = std::string(ULVANE_BINARY_DIR) + "/ulvane_app";

std::pair<int, int> window_corner(const XSession& x, const std::string& id) {
  std::string info = x.tool({"xwininfo", "-id", id});
  std::smatch mx, my;
  std::regex_search(info, mx, std::regex("Absolute upper-left X:\\s+(-?\\d+)"));
  std::regex_search(info, my, std::regex("Absolute upper-left Y:\\s+(-?\\d+)"));
  return {mx.empty() ? -1 : std::stoi(mx[1]), my.empty() ? -1 : std::stoi(my[1])};
}

// ui-state.json once it holds both coordinates.
Json wait_for_saved_position(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto text = read_text(file);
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
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = x.visible_window("^Ulvane$")).empty(); }, 60s));
    // No panel under this window manager: the work area is the whole screen.
    EXPECT_EQ(window_corner(x, id), (std::pair{24, 24}));
    // What the window manager made of the hints, once it has taken them all.
    std::string state;
    eventually(
        [&] {
          state = x.tool({"xprop", "-id", id, "_NET_WM_STATE"});
          return state.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos &&
                 (state.find("_NET_WM_STATE_ABOVE") != std::string::npos) == pinned;
        },
        30s);
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << state;
    EXPECT_EQ(state.find("_NET_WM_STATE_ABOVE") != std::string::npos, pinned) << state;
    if (!pinned) {
      auto saved = wait_for_saved_position(base / "ui-state.json", 30s);
      EXPECT_EQ(saved["x"], 24) << saved;
      EXPECT_EQ(saved["y"], 24) << saved;
    }
    // The page has drawn the button: the window is not one flat colour, and neither is the ring above
    // the bar (drawn after it, and late under load). The window itself is shot: without a compositor
    // the root window does not show what a transparent one drew.
    auto shot = x.folder() / (pinned ? "main-pinned.png" : "main.png");
    auto ring_spread = [&] {
      x.tool({"import", "-window", id, shot.string()});
      std::string s = x.tool({"convert", shot.string(), "-crop", "120x90+0+0", "-format", "%[fx:standard_deviation]", "info:"});
      return s.empty() ? 0.0 : std::stod(s);
    };
    EXPECT_TRUE(eventually([&] { return ring_spread() > 0.0; }, 60s));
    auto keep = std::getenv("ULVANE_SCREENSHOT_DIR");
    if (keep) std::filesystem::copy_file(shot, std::filesystem::path(keep) / shot.filename(),
                                         std::filesystem::copy_options::overwrite_existing);
  }
}

// A saved place partly beyond the screen's edge: the window manager keeps the window on the screen, and
// the program saves the place the window really has, so the next start does not jump back.
TEST(Windows, PlaceClampedByTheWindowManagerIsTheOneSaved) {
  XSession x({.window_manager = true, .screen = "1920x1080x24"});
  auto base = x.folder() / "demo";
  std::filesystem::create_directories(base);
  std::ofstream(base / "ui-state.json") << R"({"x": 1850, "y": 300, "first_run_done": true})";
  RunningApp app(x, {"--demo", "--demo-base", base.string()});
  std::string id;
  ASSERT_TRUE(eventually([&] { return !(id = x.visible_window("^Ulvane$")).empty(); }, 60s));
  std::pair<int, int> at;
  Json saved;
  EXPECT_TRUE(eventually(
      [&] {
        at = window_corner(x, id);
        saved = Json::parse(read_text(base / "ui-state.json"), nullptr, false);
        return saved.is_object() && saved["x"] == at.first && saved["y"] == at.second;
      },
      30s))
      << saved << " window at " << at.first << "," << at.second;
  EXPECT_LE(at.first + 120, 1920) << at.first;
}

}  // namespace
}  // namespace ulvane::app::testing
