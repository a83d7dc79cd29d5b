/*
 * Sorts an HTTP request by method and path, and puts a POST to the endpoint through the checks
 * that depend on the connection and its headers. route_of names the branch; the small builders
 * give the fixed answers, and mcp_post handles the one branch that can reach the core. There the
 * first failed check ends the request with an audited JSON-RPC error. A request that passes takes
 * its settings snapshot, start time and audit entry along to handle_mcp_request, so both halves
 * judge and log by the same values.
 */
#include "bridge/mcp_front.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "bridge/audit_log.hpp"
#include "bridge/mcp_request.hpp"
#include "bridge/request_guards.hpp"
#include "core/base/ascii_case.hpp"
#include "core/base/text.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kMcpPath = "/mcp";

BridgeResponse text_response(std::uint16_t status, std::string_view text) {
  return BridgeResponse{status, {{"content-type", "text/plain; charset=utf-8"}}, std::string(text), std::nullopt};
}

}  // namespace

Route route_of(std::string_view method, std::string_view target) {
  // Without a "?" find gives npos and substr keeps the whole target. "/mcp?x=1" becomes "/mcp",
  // but "/mcp/" stays as it is and ends as not found.
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != kMcpPath) return Route::mcp_not_found;
  if (method == "POST") return Route::mcp_post;
  if (method == "GET" || method == "HEAD" || method == "DELETE") return Route::mcp_wrong_method;
  return Route::method_not_allowed;
}

BridgeResponse mcp_wrong_method() {
  BridgeResponse r = text_response(405, "This endpoint takes POST only (stateless MCP, no event stream).");
  r.headers.emplace_back("allow", "POST");
  return r;
}

BridgeResponse method_not_allowed() { return BridgeResponse{405, {{"allow", "GET,HEAD,POST,DELETE"}}, {}, std::nullopt}; }

BridgeResponse mcp_not_found() { return text_response(404, "Not found. The Ulvane MCP endpoint is /mcp."); }

bool peer_is_local(const boost::asio::ip::address& peer) {
  if (peer.is_v4()) return peer.to_v4().to_bytes()[0] == 127;
  return peer.is_v6() && peer.to_v6() == boost::asio::ip::address_v6::loopback();
}

bool origin_allowed(const RemoteConfig& config, const HeaderList& headers) {
  const std::optional<std::pair<std::string, std::string>> origin = header_pair(headers, "origin");
  if (!origin) return true;
  return origin_listed(config, origin->second);
}

bool origin_listed(const RemoteConfig& config, std::string_view origin) {
  const std::string_view value = trim_white_space(origin);
  return std::any_of(config.allowed_origins.begin(), config.allowed_origins.end(),
                     [&](const std::string& entry) { return ascii_iequals(entry, value); });
}

std::optional<std::uint64_t> declared_length(const HeaderList& headers) {
  const std::optional<std::pair<std::string, std::string>> header = header_pair(headers, "content-length");
  if (!header) return std::nullopt;
  std::string_view digits = header->second;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. The largest value
    // ends in 1615: after 1844674407370955161 a digit 5 still fits, a 6 gives none. None only
    // skips the core's early size check; the cap still applies when the body is read.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

BridgeResponse mcp_post(BridgeState& state, const boost::asio::ip::address& peer, const HeaderList& headers,
                        RequestBody body) {
  const auto start = std::chrono::steady_clock::now();
  // config refers into this snapshot, so the shared_ptr must live as long as the request does.
  const std::shared_ptr<const RemoteConfig> settings = state.settings.read(state.library_dir);
  const RemoteConfig& config = *settings;
  const AuditEntry audit = new_audit_entry(AuditSource::loopback);
  const auto refuse = [&](std::uint16_t status, std::int64_t code, std::string_view message) {
    return append_audit(state, start, audit, rpc_error_response(status, nullptr, code, message));
  };
  if (!peer_is_local(peer)) return refuse(403, -32001, refusal::kLocalOnly);
  if (!config.enabled) return refuse(503, -32002, refusal::kRemoteOff);
  if (!host_allowed(config, state.port, headers)) return refuse(403, -32001, refusal::kHostNotAllowed);
  if (!origin_allowed(config, headers)) return refuse(403, -32001, refusal::kOriginNotAllowed);

  const std::optional<std::pair<std::string, std::string>> authorization = header_pair(headers, "authorization");
  // A missing bearer is not refused here: the core checks the declared length first and then
  // answers 401. The view points into authorization, which outlives the call.
  std::optional<std::string> bearer =
      bearer_token(authorization ? std::optional<std::string_view>(authorization->second) : std::nullopt);
  return handle_mcp_request(state, config, audit, start, declared_length(headers), std::move(bearer), std::move(body));
}

}  // namespace ulvane
