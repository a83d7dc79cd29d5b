// The hit-test thread of the release program under its own X server (no window manager, no
// compositor): CPU time of the thread "ulvane-hit-test" (its /proc task entry) over 60 s with the
// cursor far from the floating button and 30 px from its window, and the time from the cursor
// entering the button (moved as a mouse moves it, and warped) to the window's input shape changing, as a
// second X client sees it.
// Goals: near at most 4x far, near under 1% of one core; p50 of the flip at most two near polls (16 ms).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/x11/x_session.hpp"

using namespace std::chrono_literals;
using ulvane::app::testing::XSession;
using Clock = std::chrono::steady_clock;

namespace {

// The program of this build, or the one named on the command line.
std::string app_path = std::string(ULVANE_BINARY_DIR) + "/ulvane_app";
constexpr auto kWindow = 60s;
constexpr int kFlips = 60;

// The task id of the named thread of process `pid`, or 0.
pid_t thread_named(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string comm = ulvane::app::testing::read_text(e.path() / "comm");
    if (comm == name + "\n") return static_cast<pid_t>(std::stol(e.path().filename().string()));
  }
  return 0;
}

// User and system time of one task, in seconds.
double cpu_seconds(pid_t pid, pid_t tid) {
  std::string stat = ulvane::app::testing::read_text("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3 to 13, then utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) rest >> field;
  rest >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int input_rectangles(Display* d, Window w) {
  int count = 0, ordering = 0;
  XRectangle* r = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
  if (r) XFree(r);
  return count;
}

// The pointer moved as a mouse moves it (XTest's device, with its raw motion), or warped there (no motion at all).
void move(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XFlush(d);
}
void warp(Display* d, int x, int y) {
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XFlush(d);
}

// Waits for the window's input shape to say `through` (empty) or not; the time it took, or none.
std::optional<std::chrono::microseconds> wait_flip(Display* d, Window w, int shape_base, bool through, Clock::time_point from) {
  auto end = from + 5s;
  while (Clock::now() < end) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == shape_base + ShapeNotify && reinterpret_cast<XShapeEvent&>(e).kind == ShapeInput &&
          (input_rectangles(d, w) == 0) == through)
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - from);
    }
    if ((input_rectangles(d, w) == 0) == through)
      return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - from);
    usleep(200);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) app_path = argv[1];
  XSession x;
  auto base = x.folder() / "demo";
  std::filesystem::create_directories(base);
  std::ofstream(base / "ui-state.json") << R"({"first_run_done": true})";
  auto app = ulvane::platform::ChildProcess::spawn({app_path, "--demo", "--demo-base", base.string()}, {x.env(), false});
  if (!app) return std::fprintf(stderr, "couldn't start %s\n", app_path.c_str()), 1;
  std::string id;
  if (!ulvane::app::testing::eventually([&] { return !(id = x.visible_window("^Ulvane$")).empty(); }, 120s))
    return std::fprintf(stderr, "the floating window never showed\n"), 1;
  Display* d = XOpenDisplay(x.display().c_str());
  Window main = std::stoul(id);
  int shape_base = 0, shape_error = 0;
  XShapeQueryExtension(d, &shape_base, &shape_error);
  XShapeSelectInput(d, main, ShapeNotifyMask);
  // The window sits at 24,24, 120 x 128; its disc's centre is 60,60 inside it.
  const int far_x = 900, far_y = 600, near_x = 24 + 120 + 30, near_y = 24 + 64, in_x = 24 + 60, in_y = 24 + 60;
  move(d, far_x, far_y);
  // Click-through once the page has sent its areas.
  if (!ulvane::app::testing::eventually([&] { return input_rectangles(d, main) == 0; }, 120s))
    return std::fprintf(stderr, "the window never became click-through\n"), 1;
  pid_t tid = thread_named(app->pid(), "ulvane-hit-test");
  if (!tid) return std::fprintf(stderr, "no thread ulvane-hit-test\n"), 1;

  auto measure = [&](int px, int py) {
    move(d, px, py);
    std::this_thread::sleep_for(1s);
    double before = cpu_seconds(app->pid(), tid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(kWindow);
    double used = cpu_seconds(app->pid(), tid) - before;
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return used / wall;
  };
  const double far = measure(far_x, far_y);
  const double near = measure(near_x, near_y);

  auto flips_by = [&](void (*to)(Display*, int, int)) {
    std::vector<double> flips;
    for (int i = 0; i < kFlips; ++i) {
      to(d, near_x, near_y);
      if (!wait_flip(d, main, shape_base, true, Clock::now())) continue;
      // Settled at the near poll before the cursor enters.
      std::this_thread::sleep_for(100ms);
      auto t0 = Clock::now();
      to(d, in_x, in_y);
      if (auto took = wait_flip(d, main, shape_base, false, t0)) flips.push_back(took->count() / 1000.0);
    }
    std::sort(flips.begin(), flips.end());
    return flips;
  };
  const auto flips = flips_by(move);
  const auto warped = flips_by(warp);
  auto pct = [](const std::vector<double>& f, double p) {
    return f.empty() ? -1.0 : f[std::min(f.size() - 1, static_cast<std::size_t>(p * f.size()))];
  };

  std::printf("hit-test thread CPU, %lld s each: far %.4f%% of one core, near (30 px) %.4f%%; near/far %.2fx (goal <= 4x), "
              "near %s 1%%\n",
              static_cast<long long>(kWindow.count()), far * 100, near * 100, far > 0 ? near / far : 0.0,
              near < 0.01 ? "under" : "NOT under");
  std::printf("cursor into the button -> input shape flipped (second client): %zu of %d, p50 %.1f ms, p90 %.1f ms, max %.1f ms "
              "(goal p50 <= 16 ms, two near polls)\n",
              flips.size(), kFlips, pct(flips, 0.5), pct(flips, 0.9), flips.empty() ? -1.0 : flips.back());
  std::printf("warped into the button (no motion; seen at the still pointer's 30 ms look): %zu of %d, p50 %.1f ms, "
              "p90 %.1f ms, max %.1f ms\n",
              warped.size(), kFlips, pct(warped, 0.5), pct(warped, 0.9), warped.empty() ? -1.0 : warped.back());
  XCloseDisplay(d);
  app->kill_and_wait();
  return 0;
}
