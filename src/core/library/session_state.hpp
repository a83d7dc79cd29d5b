// What the Engine remembers of one bot session between its tool calls, for the reply hints and the
// focus pack's guess of the session's Idrel. Kept in memory only, by bot key; a session lapses once
// 1800 s (on the monotonic clock) pass without a successful call. Writer thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/library/engine_options.hpp"

namespace ulvane {

inline constexpr std::chrono::seconds kSessionIdle{1800};

struct SessionState {
  std::optional<std::string> current_idrel;  // the latest call's resolved Idrel
  MonoTime last_seen{};                      // start of the latest successful call
  std::uint64_t calls = 0;                   // successful calls before the current one
  std::uint64_t writes = 0;                  // write calls since the last handoff
  std::set<std::string> briefed;
  std::set<std::string> workflows_pointed;  // "<idrel>/<workflow path>"
  std::set<std::string> claims_hinted;      // "held:<task id>:<claimer>"
};

// Less than 1800 s since last_seen; a last_seen in the future counts as recent.
inline bool session_live(const SessionState& s, MonoTime now) { return now < s.last_seen || now - s.last_seen < kSessionIdle; }

}  // namespace ulvane
