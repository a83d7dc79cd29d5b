/*
 * Screens request headers, counts hits per key and turns JSON-RPC outcomes into finished HTTP
 * responses. The header checks depend on their arguments alone, while the rate table keeps its
 * windows between calls behind one mutex. The builders stack: a tool error is wrapped as a result,
 * and results and errors alike end in the one helper that sets the JSON content type. An id's text
 * goes into the body without being parsed again.
 */
#include "bridge/request_guards.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/ascii_case.hpp"

namespace ulvane {

namespace {

bool visible_ascii(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

// Header values are ASCII here, so only ASCII white space needs trimming.
std::string_view trim_ascii(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

BridgeResponse json_text_response(std::uint16_t status, std::string body) {
  return BridgeResponse{status, {{"content-type", "application/json"}}, std::move(body), std::nullopt};
}

}  // namespace

bool host_allowed(const RemoteConfig& config, std::uint16_t port, const HeaderList& headers) {
  const std::optional<std::string_view> host = first_header(headers, "host");
  if (!host || !visible_ascii(*host)) return false;
  const std::string h = ascii_lower(trim_ascii(*host));
  // With port 8080, " LOCALHOST:8080 " passes here, while a bare "localhost" goes on to the
  // configured list.
  if (h == fmt::format("127.0.0.1:{}", port) || h == fmt::format("localhost:{}", port)) return true;
  // HTTP clients leave the port out of the header when it is the default, 80.
  if (port == 80 && (h == "127.0.0.1" || h == "localhost")) return true;
  return std::any_of(config.allowed_hosts.begin(), config.allowed_hosts.end(),
                     [&](const std::string& entry) { return ascii_lower(trim_ascii(entry)) == h; });
}

std::optional<std::string> bearer_token(std::optional<std::string_view> value) {
  // Both accepted schemes take seven characters with their space, and substr(7) would throw on a
  // shorter value. "Bearer " alone gets through here and ends as none at the empty token.
  if (!value || value->size() < 7) return std::nullopt;
  const std::string_view scheme = value->substr(0, 7);
  if (scheme != "Bearer " && scheme != "bearer ") return std::nullopt;
  const std::string_view token = trim_ascii(value->substr(7));
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

RateTable::RateTable(Clock clock) : clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)) {}

bool RateTable::hit(std::string_view key, std::uint32_t limit) {
  const auto now = clock_();
  std::lock_guard<std::mutex> guard(mutex_);
  // A new key gets a window opening now with zero hits, so it falls to the increment below and its
  // first hit counts as 1.
  auto [it, added] = windows_.try_emplace(std::string(key), Window{now, 0});
  Window& w = it->second;
  if (now - w.start >= kRateWindow) {
    // The new window starts at this hit, not on a 60-second grid: after a start at 10 s, a hit at
    // 69 s still counts in the old window and one at 70 s opens the next.
    w.start = now;
    w.hits = 1;
  } else if (w.hits < UINT32_MAX) {
    // Stopping at the maximum keeps the count from wrapping to 0, which would let a refused key in
    // again.
    ++w.hits;
  }
  return w.hits <= std::max<std::uint32_t>(limit, 1);
}

bool rate_limit_hit(RateTable& table, std::string_view key, std::uint32_t limit) { return table.hit(key, limit); }

// The id is spliced in as the text it came as; the members stay in name order.
BridgeResponse rpc_result_response(const RpcId& id, const Json& result) {
  return json_text_response(200,
                            "{\"id\":" + id.text + ",\"jsonrpc\":\"2.0\",\"result\":" + json_compact(result) + "}");
}

BridgeResponse rpc_error_response(std::uint16_t status, const RpcId& id, std::int64_t code, std::string_view message) {
  BridgeResponse r =
      json_text_response(status, "{\"error\":" + json_compact(Json{{"code", code}, {"message", message}}) +
                                     ",\"id\":" + id.text + ",\"jsonrpc\":\"2.0\"}");
  if (status == 401) r.headers.emplace_back("www-authenticate", "Bearer realm=\"ulvane\"");
  return r;
}

BridgeResponse tool_error_response(const RpcId& id, std::string_view code, std::string_view message) {
  const Json error{{"error", code}, {"message", message}, {"ok", false}};
  const Json item{{"text", json_compact(error)}, {"type", "text"}};
  return rpc_result_response(id, Json{{"content", Json::array({item})}, {"isError", true}, {"structuredContent", error}});
}

std::optional<std::pair<std::string, std::string>> header_pair(const HeaderList& headers, std::string_view name) {
  const std::optional<std::string_view> value = first_header(headers, name);
  if (!value || !visible_ascii(*value)) return std::nullopt;
  // The name returned is the caller's spelling, not the request's.
  return std::make_pair(std::string(name), std::string(*value));
}

std::string method_not_supported_message(std::string_view method) {
  return fmt::format("Method '{}' is not supported.", method);
}

std::string unknown_tool_message(std::string_view tool) { return fmt::format("Unknown tool '{}'.", tool); }

}  // namespace ulvane
