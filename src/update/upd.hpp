// The updater's state as the user sees it: `Upd` under one lock, its phase machine, and the status
// record the pages show. Every change goes through `set_update_status`, which applies it under the
// lock, lets go, and emits the status built afresh.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/base/json_text.hpp"
#include "update/release_manifest.hpp"

namespace ulvane::update {

class UpdateService;

enum class UpdatePhase { idle, checking, none, available, downloading, verified, installing, unavailable, offline, error };

std::string_view phase_name(UpdatePhase p);
// "checking", "downloading" and "installing": no new check starts while one holds.
bool is_busy(UpdatePhase p);

struct UpdFields {
  UpdatePhase phase = UpdatePhase::idle;
  std::optional<std::string> version, notes, date, error;
  std::optional<double> progress;
  std::optional<std::string> checked_at;
  std::uint64_t mcp_running = 0;
  std::optional<UpdateInfo> pending;
};

struct Upd {
  std::mutex mu;
  UpdFields f;
};

// The eleven changes, and none (emit the status again).
namespace change {
struct Checking {};
struct McpCount { std::uint64_t count; };
struct Found { UpdateInfo update; std::string checked_at; };
struct None { std::string checked_at; };
struct CheckFailed { std::string text; std::string checked_at; UpdatePhase kind; bool quiet; };
struct Downloading {};
struct Progress { std::optional<double> value; };
struct DownloadFailed { std::string text; };
struct Verified {};
struct Installing {};
struct InstallFailed { std::string text; };
struct Nothing {};
}  // namespace change

using UpdateChange = std::variant<change::Checking, change::McpCount, change::Found, change::None, change::CheckFailed,
                                  change::Downloading, change::Progress, change::DownloadFailed, change::Verified,
                                  change::Installing, change::InstallFailed, change::Nothing>;

// Applies a change to fields the caller holds locked.
void apply_change(UpdFields& f, UpdateChange c);

// The status record from fields the caller holds locked; `dry_run` is read by the caller.
Json update_status_json(const UpdFields& f, bool dry_run);

// Applies `c` under the lock, releases it, builds the status under the lock again, emits it and
// returns it.
Json set_update_status(UpdateService& app, UpdateChange c);

inline constexpr std::string_view kKeepNote =
    "Your library (~/Documents/Ulvane), your settings and your AI tool connections stay as they are. Ulvane "
    "closes, updates itself and its server together, then opens again.";

// The log's stamp of a wall-clock instant: "[" seconds "." three-digit milliseconds "]".
std::string log_stamp(std::chrono::system_clock::time_point t);

}  // namespace ulvane::update
