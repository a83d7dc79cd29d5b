/*
 * Asks the release server whether a newer version exists and records the answer. check_for_update
 * switches the phase to checking, has make_updater gather address, key and limits, passes them to
 * fetch_update, and turns the outcome into one of three changes: found, none or failed. The timer
 * runs the same check once, quietly, after a delay. `upd.mu` guards the shared fields and is not
 * held during the network request, so status calls are answered meanwhile.
 */
#include "update/update_service.hpp"

#include "appkit/app_paths.hpp"
#include "appkit/update_texts.hpp"
#include "core/base/version.hpp"
#include "platform/process_list.hpp"
#include "update/update_config.hpp"

namespace ulvane::update {

UpdateService::UpdateService(UpdateHost& h, UpdateOptions o) : host(h), options(std::move(o)) {}

bool update_dry_run(const platform::EnvLookup& env) {
  // Just "1" counts; "true" or "0" leaves the run a real one.
  const auto v = env("ULVANE_UPDATE_DRY_RUN");
  return v && *v == "1";
}

namespace {

// A value that is not valid UTF-8 counts as unset.
std::optional<std::string> update_url_override(const platform::EnvLookup& env) {
  auto v = env("ULVANE_UPDATE_URL");
  if (v && !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

// A demo run has updates only when an override address is given; one made of white space does not
// count.
bool updates_enabled(bool demo, const platform::EnvLookup& env) {
  if (!demo) return true;
  const auto v = update_url_override(env);
  return v && !blank(*v);
}

std::uint64_t count_mcp_processes() { return platform::count_own_processes_named("ulvane-mcp"); }

// Settles the address in order of rank: the built-in one, replaced by the one in the options,
// replaced by ULVANE_UPDATE_URL. An override that is refused or can't be parsed ends in an error;
// it does not fall back to the address below it.
std::expected<Updater, std::string> make_updater(UpdateService& app) {
  const UpdateOptions& o = app.options;
  Updater u;
  u.endpoint = o.endpoint.empty() ? std::string(configured_endpoint()) : o.endpoint;
  const UpdateUrlCheck checked = check_update_url(update_url_override(o.env));
  if (const auto* refused = std::get_if<UpdateUrlRefused>(&checked)) return std::unexpected(refused->reason);
  if (const auto* address = std::get_if<UpdateUrl>(&checked)) {
    auto parsed = parse_url(address->url);
    if (!parsed) return std::unexpected("bad ULVANE_UPDATE_URL: " + parsed.error());
    u.endpoint = *parsed;
  }
  // Insecure transport is not allowed, to this PC neither.
  if (url_scheme(u.endpoint) != "https")
    return std::unexpected("the update address is not https; insecure transport is refused");
  u.public_key = o.public_key.empty() ? std::string(configured_public_key()) : o.public_key;
  u.ca_file = o.ca_file;
  u.platform = o.platform.empty() ? this_platform() : o.platform;
  u.manifest.total = o.manifest_timeout;
  u.manifest.connect = o.manifest_timeout;
  u.manifest.max_bytes = o.manifest_cap;
  u.manifest.what = "release manifest";
  // A large package on a slow line needs more than the manifest's time: it fails when it stalls, or
  // when it takes longer than the package time-out in all.
  u.package.total = o.package_timeout;
  u.package.connect = o.manifest_timeout;
  u.package.low_speed_bytes = o.slow_bytes_per_second;
  u.package.low_speed_time = o.slow_time;
  u.package.max_bytes = o.package_cap;
  u.package.what = "package";
  return u;
}

// None comes from status 204 as well as from a manifest that offers nothing newer; a failure is
// always a text, never an empty update.
std::expected<std::optional<UpdateInfo>, std::string> fetch_update(const Updater& updater) {
  std::string body;
  auto status = https_get(updater.endpoint, updater.ca_file, updater.manifest,
                          [&](std::string_view chunk, std::optional<std::uint64_t>) -> std::optional<std::string> {
                            body.append(chunk);
                            return std::nullopt;
                          });
  if (!status) return std::unexpected(status.error());
  // Must come before the range test, which 204 would pass, so that an empty body would be read as
  // a manifest.
  if (*status == 204) return std::nullopt;
  if (*status < 200 || *status > 299) return std::unexpected("update server answered status " + std::to_string(*status));
  return read_release_manifest(body, kUlvaneVersion, updater.platform);
}

namespace {
// The kind comes from update_error_text; a word not listed here falls to the general error phase.
UpdatePhase kind_phase(std::string_view kind) {
  if (kind == "unavailable") return UpdatePhase::unavailable;
  if (kind == "offline") return UpdatePhase::offline;
  return UpdatePhase::error;
}
}  // namespace

// Returns the status last emitted, or, when an update step is already running, the present one
// without emitting anything.
Json check_for_update(UpdateService& app, bool quiet) {
  {
    std::unique_lock lock(app.upd.mu);
    if (is_busy(app.upd.f.phase)) return update_status_json(app.upd.f, update_dry_run(app.options.env));
    // Test and switch in one hold: of two checks started together the second sees "checking".
    apply_change(app.upd.f, change::Checking{});
  }
  // The switch above emitted nothing; this sends it, now that the lock is free for
  // set_update_status to take.
  set_update_status(app, change::Nothing{});

  // Starts as a failure because a default-built value would read as "no update".
  std::expected<std::optional<UpdateInfo>, std::string> answer = std::unexpected(std::string());
  auto updater = make_updater(app);
  if (updater)
    answer = fetch_update(*updater);
  else
    answer = std::unexpected(updater.error());

  const std::string checked_at = log_stamp(app.options.wall_now());
  set_update_status(app, change::McpCount{count_mcp_processes()});
  if (!answer) {
    // The raw text goes to the log; the status gets only the sentence made from it.
    app.host.log_line(std::string("update check") + (quiet ? " (quiet)" : "") + ": " + answer.error());
    const UpdateErrorText t = update_error_text(answer.error());
    return set_update_status(app, change::CheckFailed{t.sentence, checked_at, kind_phase(t.phase), quiet});
  }
  if (!*answer) return set_update_status(app, change::None{checked_at});
  // Logged first, as the next line moves the update away.
  app.host.log_line("update: " + (*answer)->version + " is available");
  return set_update_status(app, change::Found{std::move(**answer), checked_at});
}

// Counts the processes before locking, so that listing them does not hold up other users of the
// fields. Emits nothing.
Json update_status(UpdateService& app) {
  const std::uint64_t count = count_mcp_processes();
  std::lock_guard lock(app.upd.mu);
  app.upd.f.mcp_running = count;
  return update_status_json(app.upd.f, update_dry_run(app.options.env));
}

// The deadline is fixed before the thread starts, so the time that takes is part of the delay. The
// thread refers to `app`, which must outlive the timer.
UpdateCheckTimer::UpdateCheckTimer(UpdateService& app) {
  const auto deadline = std::chrono::steady_clock::now() + app.options.check_delay;
  platform::Thread::start(thread_, "ulvane-upd-timer", 256 * 1024, [this, &app, deadline] {
    {
      std::unique_lock lock(mu_);
      // True only when cancelled; reaching the deadline gives false and goes on to the check, once
      // the block has released `mu_`.
      if (cv_.wait_until(lock, deadline, [this] { return cancelled_; })) return;
    }
    (void)check_for_update(app, true);
  });
}

// Cuts the wait short. A check that has already begun is not interrupted: the join waits until it
// is done.
UpdateCheckTimer::~UpdateCheckTimer() {
  {
    // Set under the lock, so the thread can't miss it between testing the flag and going to sleep.
    std::lock_guard lock(mu_);
    cancelled_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<UpdateCheckTimer> update_check_timer(UpdateService& app) { return std::make_unique<UpdateCheckTimer>(app); }

}  // namespace ulvane::update
