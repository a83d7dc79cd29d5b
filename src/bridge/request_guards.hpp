// The checks a remote request passes before it reaches a tool, and the builders of every answer.
// Bodies are JSON objects written compact with their members sorted by name. None of these fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "bridge/bridge_response.hpp"
#include "bridge/remote_config.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

// True when the first "host" header, trimmed and with ASCII letters lower-cased, is
// "127.0.0.1:<port>" or "localhost:<port>" (the bare names too when the port is 80) or one of
// `allowed_hosts` treated alike. A header with a byte other than tab or 0x20-0x7E never passes.
bool host_allowed(const RemoteConfig& config, std::uint16_t port, const HeaderList& headers);

// The token of "Bearer <token>" or "bearer <token>" (exactly one space, the rest trimmed), or none.
std::optional<std::string> bearer_token(std::optional<std::string_view> value);

// Fixed 60-second windows of hits per key, shared by all requests of one endpoint start.
class RateTable {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The clock defaults to the monotonic one; tests pass their own.
  explicit RateTable(Clock clock = {});

  // Counts one hit for `key`; true while the key is within max(limit, 1) hits in its window.
  // A refused hit counts too, so a caller that keeps sending stays refused until the window ends.
  bool hit(std::string_view key, std::uint32_t limit);

 private:
  struct Window {
    std::chrono::steady_clock::time_point start;
    std::uint32_t hits = 0;
  };
  Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Window> windows_;
};

inline constexpr std::chrono::seconds kRateWindow{60};

bool rate_limit_hit(RateTable& table, std::string_view key, std::uint32_t limit);

// A request's id as its answer writes it: JSON text, so that an id read from a request goes back with
// the digits it was sent with (rpc_id_text) rather than as the double it parses to. A value made here
// (7, "x", null) is written compact.
struct RpcId {
  std::string text = "null";

  RpcId() = default;
  template <class T>
    requires std::is_constructible_v<Json, T&&>
  RpcId(T&& value) : text(json_compact(Json(std::forward<T>(value)))) {}  // NOLINT: implicit on purpose
  static RpcId as_sent(std::string json_text) {
    RpcId id;
    id.text = std::move(json_text);
    return id;
  }
};

// 200, content type application/json, {"id", "jsonrpc": "2.0", "result"}.
BridgeResponse rpc_result_response(const RpcId& id, const Json& result);
// `status`, {"error": {"code", "message"}, "id", "jsonrpc"}; a 401 also carries the
// www-authenticate challenge, no other status does.
BridgeResponse rpc_error_response(std::uint16_t status, const RpcId& id, std::int64_t code, std::string_view message);
// A tool error as an MCP tool result: {"error": code, "message", "ok": false} as structuredContent and
// as the text of the one content item, isError true, HTTP 200.
BridgeResponse tool_error_response(const RpcId& id, std::string_view code, std::string_view message);

// The named header as (name, value), or none when absent or its value holds a byte other than tab or
// 0x20-0x7E.
std::optional<std::pair<std::string, std::string>> header_pair(const HeaderList& headers, std::string_view name);

// The refusal texts the request handler passes to rpc_error_response.
namespace refusal {
inline constexpr std::string_view kLocalOnly = "Only local connections are accepted.";
inline constexpr std::string_view kRemoteOff = "Ulvane remote is off.";
inline constexpr std::string_view kHostNotAllowed = "Host not allowed.";
inline constexpr std::string_view kOriginNotAllowed = "Origin not allowed.";
inline constexpr std::string_view kOverSizeCap = "Request is over the size cap.";
inline constexpr std::string_view kMissingBearer = "Missing bearer token.";
inline constexpr std::string_view kUnknownToken = "Unknown or revoked token.";
inline constexpr std::string_view kPaused = "Ulvane remote is paused. Try again later.";
inline constexpr std::string_view kTooMany = "Too many requests; slow down.";
inline constexpr std::string_view kParseError = "Parse error.";
inline constexpr std::string_view kOneMessage = "Send one JSON-RPC message per request.";
}  // namespace refusal
// "Method '<method>' is not supported." and "Unknown tool '<name>'."
std::string method_not_supported_message(std::string_view method);
std::string unknown_tool_message(std::string_view tool);

}  // namespace ulvane
