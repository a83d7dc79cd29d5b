// The tray icon on both hosts. In an XEmbed tray (trayer, beside a window manager) the left click hides
// and shows "main", the right button's menu ticks "Keep on top" (saved, and the window kept above) and
// "Quit Ulvane" ends the program with 0 and frees the Library. Where a StatusNotifier watcher owns the
// bus name (tests/programs/sni_watcher), the item carries the id, the demo title and the menu's four
// texts, the middle click shows and hides "main", and its menu ticks, saves and quits alike.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <regex>

#include "app/tray.hpp"
#include "core/base/json_text.hpp"
#include "x_session.hpp"

namespace ulvane::app::testing {
namespace {

using namespace std::chrono_literals;

const std::string kApp = std::string(ULVANE_BINARY_DIR) + "/ulvane_app";
const std::string kWatcher = std::string(ULVANE_BINARY_DIR) + "/sni_watcher";
// The tray's tooltip and title in a demo run.
const std::string kDemoTitle = "Ulvane (demo library)";


bool main_visible(const XSession& x) { return !x.visible_window("^Ulvane$").empty(); }

bool saved_pinned(const std::filesystem::path& base, bool pinned) {
  auto j = Json::parse(read_text(base / "ui-state.json"), nullptr, false);
  return j.is_object() && j["pinned"] == pinned;
}

// The demo app in the session, ended by the test or, failing that, killed with the session.
struct DemoApp {
  DemoApp(const XSession& x, const std::filesystem::path& base) {
    auto c = platform::ChildProcess::spawn({kApp, "--demo", "--demo-base", base.string()}, {x.env(), true});
    if (!c) throw std::runtime_error("couldn't start ulvane_app");
    child.emplace(std::move(*c));
  }
  // The exit code once the program has ended by itself, or none.
  std::optional<int> ended(std::chrono::milliseconds limit) {
    std::optional<int> status;
    eventually([&] { return (status = child->try_wait()).has_value(); }, limit);
    if (!status) return std::nullopt;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  }
  std::optional<platform::ChildProcess> child;
};

// Whether the Library's lock is free (the program that held it has let it go).
bool lock_free(const std::filesystem::path& base) {
  int fd = ::open((base / "demo-library" / ".ulvane" / "lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(Tray, ClicksMenuAndQuit) {
  XSession x({.window_manager = true, .tray = true});
  auto base = x.folder() / "demo";
  DemoApp app(x, base);
  ASSERT_TRUE(eventually([&] { return main_visible(x); }, 60s));
  // The icon is a window of its own inside trayer's panel, named by the tray's title.
  std::string icon;
  ASSERT_TRUE(eventually([&] { return !(icon = x.visible_window("^Ulvane \\(demo library\\)$")).empty(); }, 60s));
  auto click = [&](const char* button) { x.tool({"xdotool", "mousemove", "--window", icon, "10", "10", "click", button}); };
  auto menu_open = [&] { return !x.visible_popup("^Ulvane$").empty(); };
  // Opens the menu, moves down to the `n`th item and takes it.
  auto choose = [&](int n) {
    click("3");
    ASSERT_TRUE(eventually(menu_open, 30s));
    std::vector<std::string> keys{"xdotool", "key"};
    for (int i = 0; i < n; ++i) keys.push_back("Down");
    keys.push_back("Return");
    x.tool(keys);
    ASSERT_TRUE(eventually([&] { return !menu_open(); }, 30s));
  };

  click("1");
  EXPECT_TRUE(eventually([&] { return !main_visible(x); }, 30s));
  click("1");
  EXPECT_TRUE(eventually([&] { return main_visible(x); }, 30s));

  // "Show / hide Ulvane", "Keep on top", "Open full view", "Quit Ulvane".
  choose(2);
  EXPECT_TRUE(eventually([&] { return saved_pinned(base, true); }, 30s)) << read_text(base / "ui-state.json");
  std::string id = x.visible_window("^Ulvane$");
  EXPECT_TRUE(eventually([&] { return x.tool({"xprop", "-id", id, "_NET_WM_STATE"}).find("_NET_WM_STATE_ABOVE") != std::string::npos; },
                         30s));

  choose(4);
  EXPECT_EQ(app.ended(60s), 0);
  EXPECT_TRUE(lock_free(base));
}

// The button hidden from the tray while the full view opens, closes and opens again centred, then shown
// again: it comes back where the user left it, and the saved place is where the window really is.
TEST(Tray, ButtonShownAgainWhereItWasAndSavedWhereItIs) {
  XSession x({.window_manager = true, .tray = true, .screen = "1920x1080x24"});
  auto base = x.folder() / "demo";
  std::filesystem::create_directories(base);
  std::ofstream(base / "ui-state.json") << R"({"x": 100, "y": 100, "first_run_done": true})";
  DemoApp app(x, base);
  std::string main, icon;
  ASSERT_TRUE(eventually([&] { return !(main = x.visible_window("^Ulvane$")).empty(); }, 60s));
  ASSERT_TRUE(eventually([&] { return !(icon = x.visible_window("^Ulvane \\(demo library\\)$")).empty(); }, 60s));
  auto click = [&](const char* button) { x.tool({"xdotool", "mousemove", "--window", icon, "10", "10", "click", button}); };
  auto menu_open = [&] { return !x.visible_popup("^Ulvane$").empty(); };
  auto open_full = [&] {
    click("3");
    ASSERT_TRUE(eventually(menu_open, 30s));
    x.tool({"xdotool", "key", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(eventually([&] { return !menu_open(); }, 30s));
  };
  const std::string full_name = "^Ulvane full view \\(demo library\\)$";
  auto corner = [&](const std::string& id) {
    std::string info = x.tool({"xwininfo", "-id", id});
    std::smatch mx, my;
    std::regex_search(info, mx, std::regex("Absolute upper-left X:\\s+(-?\\d+)"));
    std::regex_search(info, my, std::regex("Absolute upper-left Y:\\s+(-?\\d+)"));
    return std::pair{mx.empty() ? -1 : std::stoi(mx[1]), my.empty() ? -1 : std::stoi(my[1])};
  };
  auto saved_at = [&](std::pair<int, int> at) {
    auto j = Json::parse(read_text(base / "ui-state.json"), nullptr, false);
    return j.is_object() && j["x"] == at.first && j["y"] == at.second;
  };

  // The user puts the button somewhere else.
  x.tool({"xdotool", "windowmove", main, "562", "296"});
  ASSERT_TRUE(eventually([&] { return corner(main) == std::pair{562, 296} && saved_at({562, 296}); }, 30s))
      << read_text(base / "ui-state.json");
  open_full();
  std::string full;
  ASSERT_TRUE(eventually([&] { return !(full = x.visible_window(full_name)).empty(); }, 60s));
  click("1");
  ASSERT_TRUE(eventually([&] { return !main_visible(x); }, 30s));
  x.tool({"wmctrl", "-i", "-c", full});
  ASSERT_TRUE(eventually([&] { return x.visible_window(full_name).empty(); }, 30s));
  open_full();
  ASSERT_TRUE(eventually([&] { return !x.visible_window(full_name).empty(); }, 60s));
  click("1");
  ASSERT_TRUE(eventually([&] { return main_visible(x); }, 30s));
  main = x.visible_window("^Ulvane$");
  EXPECT_TRUE(eventually([&] { return corner(main) == std::pair{562, 296}; }, 30s))
      << corner(main).first << "," << corner(main).second;
  // Whatever the window manager made of it, the saved place is the window's own.
  EXPECT_TRUE(eventually([&] { return saved_at(corner(main)); }, 30s))
      << read_text(base / "ui-state.json") << " window at " << corner(main).first << "," << corner(main).second;
}

TEST(Tray, StatusNotifierItemMenuAndQuit) {
  XSession x;
  auto watcher = platform::ChildProcess::spawn({kWatcher}, {x.env(), true});
  ASSERT_TRUE(watcher.has_value());
  ASSERT_EQ(read_line(watcher->output_fd(), 30s), "\"ready\"");
  auto base = x.folder() / "demo";
  DemoApp app(x, base);
  // The watcher's answer to a command, or its report of the item.
  auto answer = [&](const std::string& command) {
    if (!command.empty()) {
      EXPECT_FALSE(watcher->write_input(command + "\n"));
    }
    return Json::parse(read_line(watcher->output_fd(), 60s), nullptr, false);
  };

  Json item = answer("")["item"];
  ASSERT_TRUE(item.is_object()) << item;
  EXPECT_EQ(item["id"], kTrayId);
  EXPECT_EQ(item["title"], kDemoTitle);
  EXPECT_EQ(item["status"], "Active");
  std::vector<std::string> texts;
  for (const auto& e : item["menu"]) texts.push_back(e["label"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"Show / hide Ulvane", "Keep on top", "Open full view", "Quit Ulvane"}));

  ASSERT_TRUE(eventually([&] { return main_visible(x); }, 60s));
  // The middle click is the item's secondary activation.
  EXPECT_EQ(answer("secondary"), (Json{{"ok", true}}));
  EXPECT_TRUE(eventually([&] { return !main_visible(x); }, 30s));
  EXPECT_EQ(answer("secondary"), (Json{{"ok", true}}));
  EXPECT_TRUE(eventually([&] { return main_visible(x); }, 30s));

  EXPECT_EQ(answer("click Keep on top"), (Json{{"ok", true}}));
  EXPECT_TRUE(eventually([&] { return saved_pinned(base, true); }, 30s)) << read_text(base / "ui-state.json");
  auto ticked = [&] {
    Json now = answer("menu");
    for (const auto& e : now["item"]["menu"])
      if (e["label"] == "Keep on top") return e.value("toggle", false);
    return false;
  };
  EXPECT_TRUE(eventually(ticked, 30s));

  EXPECT_EQ(answer("click Quit Ulvane"), (Json{{"ok", true}}));
  EXPECT_EQ(app.ended(60s), 0);
  EXPECT_TRUE(lock_free(base));
}

}  // namespace
}  // namespace ulvane::app::testing
