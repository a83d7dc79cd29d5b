// The floating window and the full view on a desktop: the full view joined below the button where the
// geometry puts it (at scale 1 and 2), the menu flipped left at the screen's edge and back, the
// fallbacks of a full view page that never answers, click-through on transparent pixels with and
// without a compositor, and a section switch in the menu that leaves no trace of the section before.
// Screenshots are kept in ULVANE_SCREENSHOT_DIR when it is set.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "appkit/float_geometry.hpp"
#include "core/base/json_text.hpp"
#include "x_session.hpp"

namespace ulvane::app::testing {
namespace {

using namespace std::chrono_literals;

const std::string kApp = std::string(ULVANE_BINARY_DIR) + "/ulvane_app";
const std::string kTestPages = std::string(ULVANE_BINARY_DIR) + "/ulvane_app_testpages";
const std::string kClickTarget = std::string(ULVANE_BINARY_DIR) + "/click_target";
// At scale 2 a 1080-pixel screen cannot hold the full view's least size (420 logical pixels high) below
// the button, so the window manager would push it up: scale 2 runs on the screen made for it.
struct Screen {
  int scale;
  MonitorRect area;
  std::string xvfb() const { return std::to_string(area.width) + "x" + std::to_string(area.height) + "x24"; }
};
const Screen kScreens[] = {{1, {0, 0, 1920, 1080}}, {2, {0, 0, 3840, 2160}}};

struct Geometry {
  int x = -1, y = -1, w = -1, h = -1;
  bool operator==(const Geometry&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Geometry& g) { return o << g.x << "," << g.y << " " << g.w << "x" << g.h; }

Geometry geometry(const XSession& x, const std::string& id) {
  std::string info = x.tool({"xwininfo", "-id", id});
  auto field = [&](const char* name) {
    std::smatch m;
    return std::regex_search(info, m, std::regex(std::string(name) + ":\\s+(-?\\d+)")) ? std::stoi(m[1]) : -1;
  };
  return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

// A running program whose output is collected as the test reads it; with `with_stderr` its standard
// error too (where the web process prints the page's console).
struct Program {
  Program(std::vector<std::string> argv, const Env& env, bool with_stderr = false) {
    if (with_stderr) argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    auto c = platform::ChildProcess::spawn(argv, {env, true});
    if (!c) throw std::runtime_error("couldn't start " + argv[0]);
    child.emplace(std::move(*c));
  }
  ~Program() { child->kill_and_wait(); }
  // Everything printed so far.
  const std::string& output() {
    out += read_all(child->output_fd(), 50ms);
    return out;
  }
  bool printed(const std::string& text) { return output().find(text) != std::string::npos; }
  std::optional<platform::ChildProcess> child;
  std::string out;
};

// A shot of the screen once window `id` shows more than one colour (its page has drawn), kept for a look.
void keep_screenshot(const XSession& x, const std::string& name, const std::string& id) {
  auto shot = x.folder() / name;
  eventually(
      [&] {
        x.tool({"import", "-window", id, shot.string()});
        std::string s = x.tool({"convert", shot.string(), "-format", "%[fx:standard_deviation]", "info:"});
        return !s.empty() && std::stod(s) > 0.0;
      },
      30s);
  x.tool({"import", "-window", "root", shot.string()});
  if (const char* keep = std::getenv("ULVANE_SCREENSHOT_DIR"))
    std::filesystem::copy_file(shot, std::filesystem::path(keep) / name, std::filesystem::copy_options::overwrite_existing);
}

std::filesystem::path demo_base(const XSession& x, const std::string& ui_state) {
  auto base = x.folder() / "demo";
  std::filesystem::create_directories(base);
  std::ofstream(base / "ui-state.json") << ui_state;
  return base;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(DesktopWindows, FullViewJoinsBelowTheButtonAndUndocksWhenMoved) {
  for (const auto& [scale, screen] : kScreens) {
    SCOPED_TRACE("GDK_SCALE " + std::to_string(scale));
    XSession x({.window_manager = true, .screen = Screen{scale, screen}.xvfb()});
    auto base = demo_base(x, R"({"x": 100, "y": 100, "first_run_done": true})");
    Program app({kApp, "--demo", "--demo-base", base.string(), "--full"}, with(x.env(), "GDK_SCALE", std::to_string(scale)));
    std::string full, main;
    ASSERT_TRUE(eventually([&] { return !(full = x.visible_window("^Ulvane full view \\(demo library\\)$")).empty(); }, 90s))
        << app.output();
    main = x.visible_window("^Ulvane$");
    ASSERT_FALSE(main.empty());
    // In physical pixels, as the geometry itself gives them.
    const double dpr = scale;
    const FullViewPlacement place = full_view_rect(100, 100, dpr, 100, screen);
    const FloatFrame frame = float_layout_rect(100, 100, dpr, 100, FloatLayout::linked(place.side), screen);
    ASSERT_EQ(place.side, LinkSide::down);
    if (scale == 1) {
      EXPECT_EQ((Geometry{place.x, place.y, place.width, place.height}), (Geometry{8, 256, 1280, 816}));
      EXPECT_EQ((Geometry{frame.x, frame.y, frame.width, frame.height}), (Geometry{100, 100, 120, 156}));
    }
    const Geometry want_full{place.x, place.y, place.width, place.height};
    const Geometry want_main{frame.x, frame.y, frame.width, frame.height};
    EXPECT_TRUE(eventually([&] { return geometry(x, full) == want_full && geometry(x, main) == want_main; }, 30s))
        << "full " << geometry(x, full) << " main " << geometry(x, main);
    const auto log = base / "ulvane-app.log";
    EXPECT_TRUE(eventually([&] { return read_text(log).find("full view: pop-out Down (gen 1)") != std::string::npos; }, 30s));
    keep_screenshot(x, "joined-scale" + std::to_string(scale) + ".png", full);

    // The user moves the joined view: it undocks once, and the button's window loses its strip.
    x.tool({"xdotool", "windowmove", full, "300", "300"});
    EXPECT_TRUE(eventually([&] { return read_text(log).find("full view undocked (moved)") != std::string::npos; }, 30s));
    x.tool({"xdotool", "windowmove", full, "320", "320"});
    EXPECT_TRUE(eventually([&] { return geometry(x, full).x == 320; }, 30s));
    EXPECT_EQ(count_of(read_text(log), "full view undocked (moved)"), 1u) << read_text(log);
    // The program's own placements were never taken for a drag of the button.
    auto saved = Json::parse(read_text(base / "ui-state.json"), nullptr, false);
    EXPECT_EQ(saved["x"], 100) << saved;
    EXPECT_EQ(saved["y"], 100) << saved;
  }
}

TEST(DesktopWindows, MenuFlipsLeftAtTheScreenEdgeAndCloses) {
  for (const auto& [scale, screen] : kScreens) {
    SCOPED_TRACE("GDK_SCALE " + std::to_string(scale));
    XSession x({.window_manager = true, .screen = Screen{scale, screen}.xvfb()});
    const int bw = static_cast<int>(px(120.0 * scale));
    const int button_x = screen.width - bw;
    auto base = demo_base(x, R"({"x": )" + std::to_string(button_x) + R"(, "y": 100, "first_run_done": true})");
    Program app({kApp, "--demo", "--demo-base", base.string()}, with(x.env(), "GDK_SCALE", std::to_string(scale)));
    std::string main;
    ASSERT_TRUE(eventually([&] { return !(main = x.visible_window("^Ulvane$")).empty(); }, 90s)) << app.output();
    const FloatFrame closed = float_layout_rect(button_x, 100, scale, 100, FloatLayout::closed(), screen);
    const FloatFrame open = float_layout_rect(button_x, 100, scale, 100, FloatLayout::open(), screen);
    ASSERT_TRUE(open.flip_x);
    if (scale == 1) {
      EXPECT_EQ(button_x, 1800);
      EXPECT_EQ(open.width, 520);
    }
    EXPECT_EQ(open.x + open.width, button_x + bw);
    ASSERT_TRUE(eventually([&] { return geometry(x, main) == Geometry{closed.x, closed.y, closed.width, closed.height}; }, 30s))
        << geometry(x, main);
    keep_screenshot(x, "button-scale" + std::to_string(scale) + ".png", main);
    // The button's centre, in X pixels; the page lays the button out once its pictures are in, so the
    // click is repeated until the menu opens. A click is given long enough to land on a loaded machine:
    // a second click sent while the first is still on its way would close the menu again.
    const std::string cx = std::to_string(button_x + bw / 2), cy = std::to_string(100 + static_cast<int>(px(60.0 * scale)));
    auto click_until_width = [&](int w) {
      return eventually(
          [&] {
            if (geometry(x, main).w == w) return true;
            x.tool({"xdotool", "mousemove", cx, cy, "click", "1"});
            return eventually([&] { return geometry(x, main).w == w; }, 6s);
          },
          60s);
    };
    EXPECT_TRUE(click_until_width(open.width));
    EXPECT_EQ(geometry(x, main), (Geometry{open.x, open.y, open.width, open.height}));
    keep_screenshot(x, "menu-scale" + std::to_string(scale) + ".png", main);
    // The button in the open menu's corner is where it was; a click on it closes the menu there.
    EXPECT_TRUE(click_until_width(closed.width));
    EXPECT_EQ(geometry(x, main), (Geometry{closed.x, closed.y, closed.width, closed.height}));
  }
}

TEST(DesktopWindows, FallbacksShowAndHideAFullViewWhosePageNeverAnswers) {
  XSession x({.window_manager = true});
  const auto log = x.folder() / "ulvane-app.log";
  Program app({kTestPages, "--library", (x.folder() / "library").string(), "--full"},
              with(x.env(), "ULVANE_UI_STATE", (x.folder() / "ui-state.json").string()), true);
  auto logged = [&](const std::string& line) { return read_text(log).find(line) != std::string::npos; };
  std::string full;
  ASSERT_TRUE(eventually([&] { return !(full = x.visible_window("^Ulvane full view$")).empty(); }, 90s)) << app.output();
  EXPECT_TRUE(logged("full view: the page did not answer in 3 s; showing it without the animation")) << read_text(log);
  // The page hears the fallback's word only when it had loaded by then (a real page asks pop_info when
  // it loads); the close below needs it loaded.
  ASSERT_TRUE(eventually([&] { return app.printed("ulvane-test full page loaded"); }, 60s)) << app.output();
  // The window manager's close: the window stays and its page is told to play the closing.
  x.tool({"wmctrl", "-c", "Ulvane full view"});
  EXPECT_TRUE(eventually([&] { return app.printed("ulvane-test event ulvane-pop {\"gen\":1,\"phase\":\"close\"}"); }, 30s))
      << app.output();
  // Nothing ends it: 1.5 s on the shell hides it.
  EXPECT_TRUE(eventually([&] { return logged("full view: the page did not finish closing in 1.5 s; closing it now"); }, 30s))
      << read_text(log);
  EXPECT_TRUE(eventually([&] { return x.visible_window("^Ulvane full view$").empty(); }, 30s));
  EXPECT_TRUE(logged("full view closed")) << read_text(log);
}

// A start from a saved place partly off screen is quiet (with a tray beside it), and a drag of the
// button past the screen's edge ends with the whole button on screen: that is the place saved.
TEST(DesktopWindows, ADragPastTheEdgeEndsWithTheWholeButtonOnScreen) {
  XSession x({.window_manager = true, .tray = true, .screen = "1920x1080x24"});
  auto base = demo_base(x, R"({"x": 1850, "y": 500, "first_run_done": true})");
  Program app({kApp, "--demo", "--demo-base", base.string()}, x.env(), true);
  std::string main;
  ASSERT_TRUE(eventually([&] { return !(main = x.visible_window("^Ulvane$")).empty(); }, 90s)) << app.output();
  auto whole_on_screen = [&] {
    Geometry g = geometry(x, main);
    return g.w == 120 && g.x >= 0 && g.y >= 0 && g.x + 120 <= 1920 && g.y + 128 <= 1080;
  };
  EXPECT_TRUE(eventually(whole_on_screen, 30s)) << geometry(x, main);
  auto saved = [&] { return Json::parse(read_text(base / "ui-state.json"), nullptr, false); };
  const Geometry start = geometry(x, main);
  EXPECT_TRUE(eventually([&] { return saved()["x"] == start.x && saved()["y"] == start.y; }, 30s)) << saved();

  // The grip, at the bar's left end, held and pulled far past the right edge (the page starts the
  // window manager's move once its pictures are in, so the press is repeated until the window follows).
  const int gx = start.x + 35, gy = start.y + 114;
  bool followed = eventually(
      [&] {
        // The pointer rests on the grip first, so that the window takes it (it lets the cursor through
        // until the hit test has seen it over the bar).
        x.tool({"xdotool", "mousemove", std::to_string(gx), std::to_string(gy)});
        std::this_thread::sleep_for(300ms);
        x.tool({"xdotool", "mousedown", "1"});
        std::this_thread::sleep_for(300ms);
        for (int step = 1; step <= 5; ++step)
          x.tool({"xdotool", "mousemove", std::to_string(gx - 60 * step), std::to_string(gy + 20 * step)});
        if (eventually([&] { return geometry(x, main).x < start.x - 200; }, 3s)) return true;
        x.tool({"xdotool", "mouseup", "1"});
        return false;
      },
      60s);
  ASSERT_TRUE(followed) << geometry(x, main);
  for (int px = gx - 300; px <= 1915; px += 60) x.tool({"xdotool", "mousemove", std::to_string(px), std::to_string(gy + 100)});
  x.tool({"xdotool", "mousemove", "1915", std::to_string(gy + 100)});
  EXPECT_TRUE(eventually([&] { return geometry(x, main).x + 120 > 1920; }, 10s)) << geometry(x, main);
  // Off screen while held: not saved.
  EXPECT_LT(saved()["x"].get<int>() + 120, 1921) << saved();
  x.tool({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(eventually([&] { return geometry(x, main).x == 1800; }, 30s)) << geometry(x, main);
  const Geometry end = geometry(x, main);
  EXPECT_TRUE(whole_on_screen()) << end;
  EXPECT_TRUE(eventually([&] { return saved()["x"] == 1800 && saved()["y"] == end.y; }, 30s)) << saved();
  keep_screenshot(x, "drag-past-the-edge.png", main);
  EXPECT_FALSE(app.printed("CRITICAL")) << app.output();
}

// The program's mapped popups (a tooltip is one): their geometry.
std::vector<Geometry> visible_popups(const XSession& x) {
  std::vector<Geometry> out;
  std::istringstream ids(x.tool({"xdotool", "search", "--onlyvisible", "--class", "ulvane"}));
  for (std::string id; std::getline(ids, id);)
    if (x.tool({"xwininfo", "-id", id}).find("Override Redirect State: yes") != std::string::npos)
      out.push_back(geometry(x, id));
  return out;
}

// On a composited desktop, at the screen's right edge: the button's tooltip stands whole on screen,
// the open menu shows none over itself, and the menu's shadow fades out inside the window (no grey box
// where the window ends).
TEST(DesktopWindows, TooltipOnScreenAndNoneOverTheMenuWhoseShadowFitsTheWindow) {
  XSession x({.window_manager = true, .screen = "1920x1080x24"});
  Program compositor({"xcompmgr"}, x.env());
  auto base = demo_base(x, R"({"x": 1800, "y": 100, "first_run_done": true})");
  Program app({kApp, "--demo", "--demo-base", base.string()}, x.env());
  std::string main;
  ASSERT_TRUE(eventually([&] { return !(main = x.visible_window("^Ulvane$")).empty(); }, 90s)) << app.output();
  ASSERT_TRUE(eventually([&] { return geometry(x, main) == Geometry{1800, 100, 120, 128}; }, 30s)) << geometry(x, main);
  // A hover on the button, coming from afar so the tooltip is asked for anew.
  auto hover = [&] {
    x.tool({"xdotool", "mousemove", "1000", "700"});
    std::this_thread::sleep_for(300ms);
    x.tool({"xdotool", "mousemove", "1858", "158"});
    std::this_thread::sleep_for(300ms);
    x.tool({"xdotool", "mousemove", "1860", "160"});
  };
  std::vector<Geometry> tips;
  EXPECT_TRUE(eventually([&] { hover(); return eventually([&] { return !(tips = visible_popups(x)).empty(); }, 3s); }, 60s));
  for (const auto& t : tips) EXPECT_TRUE(t.x >= 0 && t.x + t.w <= 1920 && t.y >= 0 && t.y + t.h <= 1080) << t;

  const FloatFrame open = float_layout_rect(1800, 100, 1, 100, FloatLayout::open(), {0, 0, 1920, 1080});
  EXPECT_TRUE(eventually(
      [&] {
        if (geometry(x, main).w == open.width) return true;
        x.tool({"xdotool", "mousemove", "1860", "160", "click", "1"});
        return eventually([&] { return geometry(x, main).w == open.width; }, 6s);
      },
      60s));
  hover();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(visible_popups(x).size(), 0u) << visible_popups(x).front();

  // Inside the open window but away from the menu (it stands at 1434..1806 x 108..578): the desktop's
  // own grey, as far off the window.
  x.tool({"xdotool", "mousemove", "1000", "700"});
  std::this_thread::sleep_for(1s);
  keep_screenshot(x, "menu-composited-edge.png", main);
  const auto shot = x.folder() / "menu-composited-edge.png";
  auto pixel = [&](int px, int py) {
    return x.tool({"convert", shot.string(), "-format", "%[pixel:p{" + std::to_string(px) + "," + std::to_string(py) + "}]", "info:"});
  };
  const std::string desktop = pixel(1300, 600);
  for (auto [px, py] : {std::pair{1405, 600}, {1600, 604}, {1830, 590}, {1410, 102}})
    EXPECT_EQ(pixel(px, py), desktop) << px << "," << py;
}

// The window below the button, and what a second client sees of the button's shapes.
struct ClickTarget : Program {
  explicit ClickTarget(const XSession& x) : Program({kClickTarget}, x.env()) {
    if (!eventually([&] { return printed("ready "); }, 30s)) throw std::runtime_error("click_target did not come up");
  }
  // Bounding and input rectangles of window `id`.
  std::pair<int, int> shapes(const std::string& id) {
    std::size_t before = count_of(output(), "shape ");
    (void)child->write_input("shape " + id + "\n");
    eventually([&] { return count_of(output(), "shape ") > before; }, 10s);
    static const std::regex reply("shape (-?\\d+) (-?\\d+)");
    std::string text = output();
    std::pair<int, int> last{-2, -2};
    for (std::sregex_iterator it(text.begin(), text.end(), reply), end; it != end; ++it)
      last = {std::stoi((*it)[1]), std::stoi((*it)[2])};
    return last;
  }
};

TEST(DesktopWindows, ClicksOnTransparentPixelsReachTheWindowBelow) {
  XSession x;
  ClickTarget target(x);
  auto base = demo_base(x, R"({"first_run_done": true})");
  Program app({kApp, "--demo", "--demo-base", base.string()}, x.env());
  std::string main;
  ASSERT_TRUE(eventually([&] { return !(main = x.visible_window("^Ulvane$")).empty(); }, 90s)) << app.output();
  ASSERT_TRUE(eventually([&] { return geometry(x, main) == Geometry{24, 24, 120, 128}; }, 30s)) << geometry(x, main);

  // Nothing composites: the window is cut to its disc and bar; far from them it takes no cursor.
  x.tool({"xdotool", "mousemove", "600", "400"});
  EXPECT_TRUE(eventually([&] { auto s = target.shapes(main); return s.first > 2 && s.second == 0; }, 60s))
      << target.shapes(main).first << " " << target.shapes(main).second;
  keep_screenshot(x, "click-through-bare.png", main);
  // A transparent corner of the window: the click reaches the window below within a few cycles.
  auto click_reaches = [&](const std::string& px, const std::string& py) {
    return eventually(
        [&] {
          x.tool({"xdotool", "mousemove", px, py, "click", "1"});
          return eventually([&] { return target.printed("click " + px + " " + py); }, 1s);
        },
        60s);
  };
  EXPECT_TRUE(click_reaches("29", "29")) << target.output();
  // Unmapped and mapped again by another client, the window is still followed: the hit test saw both.
  x.tool({"xdotool", "windowunmap", "--sync", main});
  x.tool({"xdotool", "windowmap", "--sync", main});
  // On the button's centre the window takes the cursor again, and the click opens the menu.
  x.tool({"xdotool", "mousemove", "84", "84"});
  EXPECT_TRUE(eventually([&] { return target.shapes(main).second >= 1; }, 30s));
  x.tool({"xdotool", "click", "1"});
  EXPECT_TRUE(eventually([&] { return geometry(x, main).w == 520; }, 30s)) << geometry(x, main);
  EXPECT_FALSE(target.printed("click 84 84")) << target.output();
  // The menu is painted whole, its top rows too (the panel starts 8 px down the window).
  const auto menu_shot = x.folder() / "menu-bare.png";
  std::string top;
  EXPECT_TRUE(eventually(
      [&] {
        x.tool({"import", "-window", main, menu_shot.string()});
        top = x.tool({"convert", menu_shot.string(), "-format", "%[pixel:p{300,12}] %[pixel:p{300,28}]", "info:"});
        return !top.empty() && top.find("(0,0,0)") == std::string::npos && top.find("black") == std::string::npos;
      },
      30s))
      << top;

  // A compositor starts: the window is whole again, and click-through rests on the input shape alone.
  Program compositor({"xcompmgr"}, x.env());
  EXPECT_TRUE(eventually([&] { return target.shapes(main).first == 1; }, 60s)) << target.shapes(main).first;
  x.tool({"xdotool", "mousemove", "900", "700"});
  EXPECT_TRUE(eventually([&] { return target.shapes(main).second == 0; }, 30s));
  EXPECT_TRUE(click_reaches("30", "30")) << target.output();
  keep_screenshot(x, "click-through-composited.png", main);
}

// The menu's background, rgba(10, 10, 14, 0.86), as the window holds it (over black): its lightness in
// 0..255. Laid over itself again it comes out lighter, as it did while repaints were blended.
constexpr double kMenuBackground = 9.22;

// The lightness of window `id`'s pixels in a box: least, most and mean, in 0..255.
struct BoxColour {
  double low = -1, high = -1, mean = -1;
  std::string shot;
};
std::ostream& operator<<(std::ostream& o, const BoxColour& c) {
  return o << c.low << ".." << c.high << " mean " << c.mean << " (shot " << c.shot << ")";
}

BoxColour box_colour(const XSession& x, const std::string& id, const std::string& name, int bx, int by, int bw,
                     int bh) {
  const auto shot = x.folder() / name;
  x.tool({"import", "-window", id, shot.string()});
  std::string s = x.tool(
      {"convert", shot.string(), "-crop",
       std::to_string(bw) + "x" + std::to_string(bh) + "+" + std::to_string(bx) + "+" + std::to_string(by), "+repage",
       "-colorspace", "Gray", "-format", "%w %h %[fx:minima*255] %[fx:maxima*255] %[fx:mean*255]", "info:"});
  // A shot taken while the window was still smaller holds no such box.
  int w = 0, h = 0;
  BoxColour c;
  std::istringstream(s) >> w >> h >> c.low >> c.high >> c.mean;
  if (w == bw && h == bh) return c;
  return {.shot = x.tool({"identify", shot.string()})};
}

TEST(DesktopWindows, ASectionSwitchInTheMenuLeavesNoTraceOfTheSectionBefore) {
  XSession x({.window_manager = true});
  auto base = demo_base(x, R"({"first_run_done": true})");
  Program app({kApp, "--demo", "--demo-base", base.string()}, x.env());
  std::string main;
  ASSERT_TRUE(eventually([&] { return !(main = x.visible_window("^Ulvane$")).empty(); }, 90s)) << app.output();
  ASSERT_TRUE(eventually([&] { return geometry(x, main) == Geometry{24, 24, 120, 128}; }, 30s)) << geometry(x, main);
  // The page lays the button out once its pictures are in: the click is repeated until the menu opens.
  auto open_menu = [&] {
    return eventually(
        [&] {
          if (geometry(x, main).w == 520) return true;
          x.tool({"xdotool", "mousemove", "84", "84", "click", "1"});
          return eventually([&] { return geometry(x, main).w == 520; }, 6s);
        },
        60s);
  };
  // In window pixels: a stretch of the menu's head that only its background covers, and the lower part
  // of the body, where Activity's rows stand and Search, with its one field, draws nothing.
  auto head = [&](const std::string& name) { return box_colour(x, main, name, 250, 24, 160, 8); };
  auto empty_body = [&](const std::string& name) { return box_colour(x, main, name, 126, 216, 330, 200); };
  auto switch_through = [&](const std::string& label) {
    SCOPED_TRACE(label);
    // A menu that closed on the way (the window lost the focus) is opened again and the switch repeated;
    // a body that stays marked once it was drawn is the fault.
    BoxColour body, ref;
    bool clean = false, closed = true;
    for (int attempt = 0; attempt < 5 && closed; ++attempt) {
      ASSERT_TRUE(open_menu());
      // Activity's section button, then Search's, in root pixels (the window stands at 24, 24): Activity's
      // rows fill the part of the body that Search leaves empty.
      x.tool({"xdotool", "mousemove", "431", "126", "click", "1"});
      if (!eventually([&] { return empty_body("activity-" + label + ".png").high > 100; }, 15s)) continue;
      x.tool({"xdotool", "mousemove", "365", "126", "click", "1"});
      // What Activity drew is gone: the empty body is one colour, the menu's background, as in its head,
      // and not a blend of it with what was there.
      clean = eventually(
                  [&] {
                    body = empty_body("search-" + label + ".png");
                    ref = head("head-" + label + ".png");
                    closed = body.high < 0 || ref.high < 0;
                    return closed || (body.high - body.low <= 2 && std::abs(body.mean - ref.mean) <= 1.5 &&
                                      std::abs(body.mean - kMenuBackground) <= 0.5);
                  },
                  15s) &&
              !closed;
    }
    EXPECT_TRUE(clean) << "body " << body << ", head " << ref;
    keep_screenshot(x, "section-switch-" + label + ".png", main);
  };
  // Nothing composites: the page is drawn without WebKit's accelerated compositing.
  switch_through("bare");
  // A compositor starts (it paints the root grey): the page goes back to accelerated compositing.
  Program compositor({"xcompmgr"}, x.env());
  auto root_pixel = [&] {
    const auto shot = x.folder() / "root.png";
    x.tool({"import", "-window", "root", shot.string()});
    return x.tool({"convert", shot.string(), "-format", "%[pixel:p{1000,700}]", "info:"});
  };
  ASSERT_TRUE(eventually(
      [&] {
        std::string p = root_pixel();
        return !p.empty() && p.find("(0,0,0)") == std::string::npos && p != "black";
      },
      60s))
      << root_pixel();
  switch_through("composited");
}

}  // namespace
}  // namespace ulvane::app::testing
