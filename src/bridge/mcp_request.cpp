/*
 * Carries one request from admission to its audited answer. handle_mcp_request runs the cheap
 * checks and the token lookup first, reads and parses the body after them, and then dispatches on
 * the JSON-RPC method. Listing methods are answered from the shared state or with empty arrays,
 * while a known tool goes through token_tool_call under the caller's token. The audit entry is
 * filled in step by step, so how much a line tells depends on how far the request came.
 */
#include "bridge/mcp_request.hpp"

#include <algorithm>
#include <array>

#include "bridge/audit_log.hpp"
#include "bridge/request_guards.hpp"
#include "bridge/token_secret.hpp"
#include "bridge/token_store.hpp"
#include "bridge/token_tool_call.hpp"
#include "core/base/caller.hpp"
#include "core/tools/tool_table.hpp"
#include "mcp_session/json_rpc.hpp"
#include "mcp_session/server_identity.hpp"

namespace ulvane {

namespace {

constexpr std::uint64_t kMinSizeCap = 1024;

Json initialize_result(const Json& message) {
  // The fallback stands unless params is an object whose protocolVersion is a supported string:
  // asking for "2024-11-05" gets "2025-06-18" back, asking for "2025-03-26" gets that.
  std::string version(kRemoteFallbackVersion);
  const auto params = message.find("params");
  if (params != message.end() && params->is_object()) {
    const auto asked = params->find("protocolVersion");
    if (asked != params->end() && asked->is_string() && supported_protocol_version(asked->get_ref<const std::string&>())) {
      version = asked->get<std::string>();
    }
  }
  return Json{{"capabilities", Json{{"prompts", Json::object()},
                                    {"resources", Json::object()},
                                    {"tools", Json{{"listChanged", false}}}}},
              {"instructions", kServerInstructions},
              {"protocolVersion", version},
              {"serverInfo", Json(server_info())}};
}

// A member of another type counts as missing: "method": 5 reads as "", which with an id present
// ends in the -32601 answer.
std::string string_or_empty(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool supported_protocol_version(std::string_view version) {
  static constexpr std::array<std::string_view, 4> kVersions = {"2025-03-26", "2025-06-18", "2025-11-25",
                                                                "2026-07-28"};
  return std::find(kVersions.begin(), kVersions.end(), version) != kVersions.end();
}

// The floor overrides smaller settings: 0 gives 1024, 5000 stays 5000.
std::uint64_t size_cap(const RemoteConfig& config) { return std::max(config.max_body_bytes, kMinSizeCap); }

BridgeResponse handle_mcp_request(BridgeState& state, const RemoteConfig& config, AuditEntry audit,
                                  std::chrono::steady_clock::time_point start,
                                  std::optional<std::uint64_t> declared_length, std::optional<std::string> bearer,
                                  RequestBody body) {
  // Holds audit by reference, so each answer logs the fields set up to that moment.
  const auto answer = [&](BridgeResponse response) {
    return append_audit(state, start, audit, std::move(response));
  };
  const auto refuse = [&](std::uint16_t status, std::int64_t code, std::string_view message) {
    return answer(rpc_error_response(status, nullptr, code, message));
  };

  // mcp_post has checked this already; the test here covers callers that come in another way, such
  // as the relay link.
  if (!config.enabled) return refuse(503, -32002, refusal::kRemoteOff);
  const std::uint64_t cap = size_cap(config);
  if (declared_length && *declared_length > cap) return refuse(413, -32003, refusal::kOverSizeCap);
  if (!bearer) return refuse(401, -32001, refusal::kMissingBearer);
  const std::optional<TokenRecord> token = find_token_by_secret(config, *bearer);
  if (!token) return refuse(401, -32001, refusal::kUnknownToken);
  // Set before the pause and rate checks, so those refusals are logged with the token they
  // concern.
  audit.token_id = token->id;
  audit.device = token->name;
  if (config.paused) return refuse(503, -32002, refusal::kPaused);
  // The limit is kept per token id, so it can only come after the lookup; requests refused earlier
  // never touch the table.
  if (!rate_limit_hit(state.rate_table, token->id, config.rate_per_minute)) {
    BridgeResponse r = rpc_error_response(429, nullptr, -32004, refusal::kTooMany);
    r.headers.emplace_back("retry-after", "60");
    return answer(std::move(r));
  }
  // The cap is applied again because the declared length may be absent. read is called on an
  // rvalue: the body is given up here and must not be used afterwards.
  const std::optional<std::string> text = std::move(body).read(cap);
  if (!text) return refuse(413, -32003, refusal::kOverSizeCap);

  auto parsed = parse_json(*text);
  if (!parsed) return refuse(400, -32700, refusal::kParseError);
  if (!parsed->is_object()) return refuse(400, -32600, refusal::kOneMessage);
  const Json& message = *parsed;
  const std::string method = string_or_empty(message, "method");
  audit.method = method;
  const auto id_member = message.find("id");
  // Returns before the dispatch, so a tools/call sent without an id runs no tool. An id that is
  // present but null does not count as missing and goes on.
  if (id_member == message.end()) return answer(BridgeResponse{202, {}, {}, std::nullopt});
  const RpcId id = RpcId::as_sent(rpc_id_text(*text, *id_member));

  // Refusals and notifications have returned by now, so they leave the last-used time alone.
  touch_token_last_used(state.library_dir, *token);
  // The session name depends on the token id alone, so separate requests with one token share it:
  // id "ab12" gives "remote-ab12".
  const Caller caller = with_session(caller_new(token->name + " (remote)"), "remote-" + token->id);

  if (method == "initialize") return answer(rpc_result_response(id, initialize_result(message)));
  if (method == "ping") return answer(rpc_result_response(id, Json::object()));
  if (method == "tools/list") return answer(rpc_result_response(id, Json{{"tools", state.tool_list}}));
  if (method == "prompts/list") return answer(rpc_result_response(id, Json{{"prompts", Json::array()}}));
  if (method == "resources/list") return answer(rpc_result_response(id, Json{{"resources", Json::array()}}));
  if (method != "tools/call") {
    // From here on the id is known, and protocol errors travel as HTTP 200 with the error inside
    // the JSON-RPC answer.
    return answer(rpc_error_response(200, id, -32601, method_not_supported_message(method)));
  }

  const auto params = message.find("params");
  const bool has_params = params != message.end() && params->is_object();
  const std::string tool = has_params ? string_or_empty(*params, "name") : std::string();
  // Stays an empty object when params is not an object or has no arguments. A value that is there
  // is passed on whatever its type, null included.
  Json arguments = Json::object();
  if (has_params) {
    if (const auto args = params->find("arguments"); args != params->end()) arguments = *args;
  }
  // Set before the lookup, so the log also shows names that match no tool.
  audit.tool = tool;
  const std::optional<ToolId> known = find_tool(tool);
  if (!known) return answer(rpc_error_response(200, id, -32602, unknown_tool_message(tool)));
  return answer(token_tool_call(state, *token, *known, std::move(arguments), caller, id, audit));
}

}  // namespace ulvane
