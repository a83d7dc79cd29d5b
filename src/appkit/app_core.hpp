// The desktop app's long-lived service state: one AppCore per process, made by start_app_core before
// the shell exists and shared by every command, the activity feed, remote access and the timed
// roll-ups. Its fixed fields never change; the others sit behind their own locks, each held briefly
// or, for the remote-access slots, across the wait the operation needs. Lock order: `remote_ops`,
// then `relay`, then `bridge`; `local_error`, the ring and the task slot are never held with another.
//
// The callers are plain threads: every operation blocks its caller, as the Backend's do.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "appkit/activity_feed.hpp"
#include "appkit/task_timer.hpp"
#include "bridge/local_endpoint.hpp"
#include "bridge/relay_link.hpp"
#include "connect/ai_tools.hpp"
#include "core/access/access_options.hpp"
#include "core/access/backend.hpp"
#include "core/base/caller.hpp"
#include "core/base/clock.hpp"

namespace ulvane {

class LibraryCalls;

// What tests change; every member empty or at the program's value by default.
struct AppCoreOptions {
  // The local time of events the app makes itself; the system's local time when empty.
  std::function<DateTime()> now;
  // The clock and sleep of the auto-compress task; the steady clock when empty.
  std::shared_ptr<TaskTimer> timer;
  std::chrono::seconds first_tick{180};
  std::chrono::seconds tick_interval{21600};
  // How long a relay link is waited for when it stops, and a retire answer at rotation.
  std::chrono::milliseconds relay_wait{5000};
  // The links the app starts; the app's own (1 s to 60 s back-off, 25 s pings, 15 s to connect,
  // 3 quiet attempts) when empty.
  std::optional<RelayOptions> relay;
  // The local endpoint's HTTP limits.
  EndpointLimits endpoint_limits;
  // The Backend's timings and hooks.
  AccessOptions access;
  // Where the app's operations send their Library calls; the Backend under the app's caller when empty.
  std::shared_ptr<LibraryCalls> library_calls;
};

class AutoCompressTask;

// The local endpoint while it serves, with the address it is bound to ("127.0.0.1:<port>").
// The state it serves over is the one a link started meanwhile shares.
struct RunningEndpoint {
  std::string address;
  LocalEndpoint endpoint;
  std::shared_ptr<BridgeState> state;
};

// Always held by a shared_ptr (start_app_core), so an operation given the core can hand remote access
// a share of it.
struct AppCore : std::enable_shared_from_this<AppCore> {
  AppCore() = default;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;
  // Wakes the auto-compress task to end; waits for it unless it is the caller.
  ~AppCore();

  std::filesystem::path library;
  std::filesystem::path mcp_exe;
  std::optional<connect::Profile> fixture_profile;
  bool demo = false;
  Caller caller;
  AppCoreOptions options;
  std::shared_ptr<Backend> backend;

  std::shared_ptr<ActivityRing> recent;
  ActivitySender events = ActivitySender::open(kActivityChannel);

  // start_remote, stop_remote and remote_rotate_device one at a time.
  std::mutex remote_ops;

  std::mutex relay_mutex;
  std::optional<RelayHandle> relay;

  std::mutex bridge_mutex;
  std::optional<RunningEndpoint> bridge;

  std::mutex local_error_mutex;
  std::optional<std::string> local_error;

  std::mutex task_mutex;
  std::unique_ptr<AutoCompressTask> auto_compress_task;
};

// The app's AppCore: a Backend without a mode (program "ulvane-app"), an empty ring, the channel with
// no receiver, the caller "Ulvane app" in session "app", and the event hook on the Backend. Touches
// nothing on disk; cannot fail.
std::shared_ptr<AppCore> start_app_core(std::filesystem::path library, std::filesystem::path mcp_exe,
                                        std::optional<connect::Profile> fixture_profile, bool demo,
                                        AppCoreOptions options = {});

// The local time now for an event the app makes.
DateTime app_now(const AppCore& core);

// The status the app shows: bridge_url, demo, library, mcp_exe, message, mode, real_profile, version
// (keys sorted). Reads the Backend's mode without attaching. Never fails.
Json library_status(AppCore& core);

}  // namespace ulvane
