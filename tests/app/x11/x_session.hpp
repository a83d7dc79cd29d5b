// A private X session for the window tests: Xvfb on a display it picks itself (-displayfd), a session
// bus, and when asked a window manager (openbox) or a tray (trayer), with a temporary HOME and every
// per-user folder inside it. Everything it starts it ends by process id. No test is skipped: a
// missing program is a failure.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane::app::testing {

using Env = std::vector<std::pair<std::string, std::string>>;

// One line of a child's output, waiting at most `limit`.
inline std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  throw std::runtime_error("no line from the child in time (so far: " + line + ")");
}

inline std::string read_all(int fd, std::chrono::milliseconds limit) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A finished run of a program: its exit code (or -1 on a time-out, after killing it) and output.
struct ProgramRun {
  int code = -1;
  std::string out;
};

inline ProgramRun run_program(const std::vector<std::string>& argv, const Env& env, std::chrono::milliseconds limit) {
  auto child = platform::ChildProcess::spawn(argv, {env, true});
  if (!child) throw std::runtime_error("couldn't start " + argv[0] + ": " + child.error().message());
  child->close_input();
  ProgramRun r;
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    r.out += read_all(child->output_fd(), std::chrono::milliseconds(100));
    if (auto status = child->try_wait()) {
      r.out += read_all(child->output_fd(), std::chrono::milliseconds(200));
      r.code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
      return r;
    }
  }
  child->kill_and_wait();
  return r;
}

// Whether `f` holds within `limit`, asking every 100 ms.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return f();
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct XSessionOptions {
  bool window_manager = false;
  bool tray = false;
  std::string screen = "1280x800x24";
};

class XSession {
 public:
  explicit XSession(XSessionOptions o = XSessionOptions()) : dir_("/tmp/ulvane-x-XXXXXX") {
    home_ = dir_.path() / "home";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(dir_.path() / "run");
    std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
    xvfb_.emplace(must(platform::ChildProcess::spawn({"Xvfb", "-displayfd", "1", "-screen", "0", o.screen, "-nolisten", "tcp"},
                                               {})));
    display_ = ":" + read_line(xvfb_->output_fd(), std::chrono::seconds(30));
    bus_.emplace(must(platform::ChildProcess::spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {env(), false})));
    bus_address_ = read_line(bus_->output_fd(), std::chrono::seconds(30));
    if (o.window_manager) wm_.emplace(must(platform::ChildProcess::spawn({"openbox"}, {env(), false})));
    if (o.tray)
      tray_.emplace(must(platform::ChildProcess::spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                                  "--width", "120", "--height", "32"},
                                                 {env(), false})));
    // Ready when the window manager has named itself on the root window and the tray shows its panel.
    bool ready = eventually(
        [&] {
          return (!wm_ || tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos) &&
                 (!tray_ || !tool({"xdotool", "search", "--onlyvisible", "--class", "trayer"}).empty());
        },
        std::chrono::seconds(60));
    if (!ready) {
      const bool wm_up = !wm_ || tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
      throw std::runtime_error(std::string(wm_up ? "the tray" : "the window manager") + " did not come up on " + display_);
    }
  }
  ~XSession() {
    for (auto* c : {&tray_, &wm_, &bus_, &xvfb_})
      if (*c) (*c)->kill_and_wait();
  }

  // The environment of every program of the session.
  Env env() const {
    Env e = {
        {"DISPLAY", display_},
        {"HOME", home_.string()},
        {"XDG_CONFIG_HOME", (home_ / ".config").string()},
        {"XDG_STATE_HOME", (home_ / ".local/state").string()},
        {"XDG_DATA_HOME", (home_ / ".local/share").string()},
        {"XDG_CACHE_HOME", (home_ / ".cache").string()},
        {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
        {"ULVANE_PIPE_DIR", (dir_.path() / "pipes").string()},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},
        // The web processes may outlive the session folder; they keep no shader cache in it.
        {"MESA_SHADER_CACHE_DISABLE", "true"},
    };
    if (!bus_address_.empty()) e.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus_address_);
    return e;
  }
  const std::filesystem::path& home() const { return home_; }

  // The output of a short run of a tool in the session; empty when it failed.
  std::string tool(const std::vector<std::string>& argv) const {
    ProgramRun r = run_program(argv, env(), std::chrono::seconds(30));
    return r.code == 0 ? r.out : std::string();
  }
  // The X id of the first mapped window whose name matches `name` (a regular expression), or empty. A
  // popup (a menu: override-redirect, which no window manager places) is `visible_popup`'s: the
  // program's popups bear its application name, as its button's window does.
  std::string visible_window(const std::string& name) const { return first_visible(name, false); }
  std::string visible_popup(const std::string& name) const { return first_visible(name, true); }
  const std::filesystem::path& folder() const { return dir_.path(); }
  const std::string& display() const { return display_; }

 private:
  std::string first_visible(const std::string& name, bool popup) const {
    std::istringstream ids(tool({"xdotool", "search", "--onlyvisible", "--name", name}));
    for (std::string id; std::getline(ids, id);) {
      const bool override_redirect =
          tool({"xwininfo", "-id", id}).find("Override Redirect State: yes") != std::string::npos;
      if (override_redirect == popup) return id;
    }
    return {};
  }
  static platform::ChildProcess must(std::expected<platform::ChildProcess, std::error_code> c) {
    if (!c) throw std::runtime_error("couldn't start a session program: " + c.error().message());
    return std::move(*c);
  }

  ulvane::testing::TempDir dir_;
  std::filesystem::path home_;
  std::optional<platform::ChildProcess> xvfb_, bus_, wm_, tray_;
  std::string display_, bus_address_;
};

// `env` with `key` set to `value`, replacing an earlier setting.
inline Env with(Env env, const std::string& key, const std::string& value) {
  std::erase_if(env, [&](const auto& kv) { return kv.first == key; });
  env.emplace_back(key, value);
  return env;
}

}  // namespace ulvane::app::testing
