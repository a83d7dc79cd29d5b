// Writing the remote audit log `.ulvane/remote-audit.log`: one line per answer, then the remote-access
// callback. Lines with status 401 are limited to 30 per 60-second window (so a flood of bad tokens
// cannot fill the disk); above 2 MiB the log moves to `remote-audit.1.log` before the next line.
// Failures of the log never change an answer and are not reported. One in-process mutex covers the
// size check, the rename and the append, and each line goes out in one O_APPEND write, so lines stay
// whole and one oversize file is rotated once.
#pragma once

#include <chrono>
#include <cstdint>

#include "bridge/audit_entry.hpp"
#include "bridge/bridge_response.hpp"
#include "bridge/bridge_state.hpp"

namespace ulvane {

inline constexpr std::uintmax_t kAuditRotateBytes = 2097152;
inline constexpr std::uint32_t kAudit401PerWindow = 30;
// The rate-table key of the 401 limit.
inline constexpr std::string_view kNoValidTokenKey = "(no valid token)";

// Fills the entry's status (the response's audit status, else its HTTP status) and ms, writes the
// line, calls the callback; returns the response unchanged.
BridgeResponse append_audit(BridgeState& state, std::chrono::steady_clock::time_point start, AuditEntry entry,
                            BridgeResponse response);

}  // namespace ulvane
