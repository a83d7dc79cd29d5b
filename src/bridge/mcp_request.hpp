// The core of the remote endpoint: one JSON-RPC message of a remote bot, admitted or refused,
// answered and audited. The HTTP front and the relay link both end here, with the same checks,
// codes and texts; there is no session, each request carries its own bearer token.
//
// Admission, in order (id null): remote off 503; a declared length over the size cap 413; no bearer
// 401; no unrevoked token with that secret 401; paused 503; over the token's rate 429 (retry-after
// 60); the body over the cap or unreadable 413. The body is read only once these passed. Then one
// JSON object or 400 (-32700 not JSON, -32600 anything else); a message without `id` is a
// notification, 202 with an empty body. Every answer, refusals included, gets one audit line.
// Blocks (token hashing, remote.json, tool calls, the audit log): run it off any I/O thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/audit_entry.hpp"
#include "bridge/bridge_response.hpp"
#include "bridge/bridge_state.hpp"
#include "bridge/remote_config.hpp"
#include "bridge/request_body.hpp"

namespace ulvane {

// The version initialize falls back to for anything it does not echo.
inline constexpr std::string_view kRemoteFallbackVersion = "2025-06-18";

// True for the versions initialize echoes: 2025-03-26, 2025-06-18, 2025-11-25, 2026-07-28.
bool supported_protocol_version(std::string_view version);

// max(max_body_bytes, 1024).
std::uint64_t size_cap(const RemoteConfig& config);

BridgeResponse handle_mcp_request(BridgeState& state, const RemoteConfig& config, AuditEntry audit,
                                  std::chrono::steady_clock::time_point start,
                                  std::optional<std::uint64_t> declared_length, std::optional<std::string> bearer,
                                  RequestBody body);

}  // namespace ulvane
