// The self-updater: the app handle that the shell keeps (`UpdateService`), the update check, the
// timed check, the download and the install of a found version. Every limit sits in UpdateOptions so
// tests can run it on a short clock against their own server and folders.
//
// Install form on Linux: the programs live in `R/versions/<v>/` (ulvane_app, ulvane-mcp, ulvane) and
// `R/bin` is a link to the version in use, R being the app's install_folder() ($XDG_DATA_HOME/ulvane, else
// ~/.local/share/ulvane), where mcp_exe_path() looks for the MCP server.
// A new version is downloaded into a private folder in R, its signature checked as it streams, then
// (after the Library services are shut down) checked again, unpacked beside the others, and `R/bin`
// switched to it in one rename; the new ulvane_app is started with this run's arguments and this one
// ends. Any failure before the start leaves `R/bin` as it was.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/environment.hpp"
#include "platform/thread.hpp"
#include "update/https_get.hpp"
#include "update/upd.hpp"
#include "update/update_host.hpp"

namespace ulvane::update {

// Points of an install at which a test may stop the program as a kill would.
enum class InstallStep { before_unpack, before_switch, before_start };

struct UpdateOptions {
  platform::EnvLookup env = platform::environment_variable;
  std::string endpoint;      // empty: the configured one
  std::string public_key;    // empty: the configured one
  std::optional<std::filesystem::path> ca_file;  // only tests set it
  std::string platform;      // empty: this build's

  std::chrono::milliseconds manifest_timeout{20000};
  std::uint64_t manifest_cap = 1u << 20;
  // The package: failed after `slow_time` below `slow_bytes_per_second`, or after `package_timeout`.
  std::chrono::milliseconds package_timeout{600000};
  long slow_bytes_per_second = 1024;
  std::chrono::seconds slow_time{20};
  std::uint64_t package_cap = 256u << 20;
  // What the programs in a package may come to once unpacked.
  std::uint64_t unpacked_cap = 1ull << 30;

  std::chrono::milliseconds check_delay{8000};
  std::chrono::milliseconds progress_every{121};
  std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };

  std::optional<std::filesystem::path> install_folder;   // none: install_folder() of the environment
  std::optional<std::filesystem::path> running_program;  // none: the running program's own path
  std::function<void(InstallStep)> install_hook;         // tests only
};

class UpdateService {
 public:
  UpdateService(UpdateHost& host, UpdateOptions options = {});
  UpdateHost& host;
  const UpdateOptions options;
  Upd upd;
};

// True when ULVANE_UPDATE_DRY_RUN is exactly "1"; read at every use.
bool update_dry_run(const platform::EnvLookup& env);
// Gates the timed check: always outside a demo run; in one, only with a non-blank valid ULVANE_UPDATE_URL.
bool updates_enabled(bool demo, const platform::EnvLookup& env);

// Running ulvane-mcp processes of this user.
std::uint64_t count_mcp_processes();

// One check's worth of updater: the endpoint, the key and the limits.
struct Updater {
  std::string endpoint;
  std::string public_key;
  std::optional<std::filesystem::path> ca_file;
  std::string platform;
  HttpsLimits manifest;
  HttpsLimits package;
};
std::expected<Updater, std::string> make_updater(UpdateService& app);

// The update the server offers (none when nothing newer), or the failure text.
std::expected<std::optional<UpdateInfo>, std::string> fetch_update(const Updater& updater);

Json check_for_update(UpdateService& app, bool quiet);
// The `update_status` command: counts the MCP servers first, then stores the count; no event.
Json update_status(UpdateService& app);

// The `update_install` command: the status after a dry run, or the error text. An install that starts
// the new program ends this one through the host; when the host returns from that (tests), the status.
std::expected<Json, std::string> install_update(UpdateService& app);

// The timed check: on the thread "ulvane-upd-timer", one quiet check `check_delay` after it starts.
// Destroying it before then cancels the check; after, it waits for the check to end.
class UpdateCheckTimer;
// Starts the timed check (the shell does so once, outside smoke runs, when updates_enabled).
std::unique_ptr<UpdateCheckTimer> update_check_timer(UpdateService& app);

class UpdateCheckTimer {
 public:
  explicit UpdateCheckTimer(UpdateService& app);
  ~UpdateCheckTimer();
  UpdateCheckTimer(const UpdateCheckTimer&) = delete;
  UpdateCheckTimer& operator=(const UpdateCheckTimer&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  platform::Thread thread_;
};

}  // namespace ulvane::update
