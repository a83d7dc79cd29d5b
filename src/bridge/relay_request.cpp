/*
 * Carries one relayed request from frame to answer. parse_relay_request refuses a frame before any
 * work is done on it; relay_request_task then reads the settings, checks the origin, runs the
 * shared MCP handler and pushes the text made by relay_response_text. RelayOutbox is where worker
 * threads and the link meet, and its mutex guards the queue, the closed flag and the wake callback
 * together.
 */
#include "bridge/relay_request.hpp"

#include <chrono>

#include "bridge/audit_log.hpp"
#include "bridge/mcp_front.hpp"
#include "bridge/mcp_request.hpp"
#include "bridge/request_guards.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

namespace {

// A missing key and a value of another type both give nullopt, so the caller decides what that
// means: a numeric `id` refuses the frame, a numeric `auth` counts as no credential.
std::optional<std::string> string_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<RelayRequest> parse_relay_request(std::string_view frame) {
  auto parsed = parse_json(frame);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  if (string_member(j, "t") != std::optional<std::string>("req")) return std::nullopt;
  std::optional<std::string> id = string_member(j, "id");
  if (!id) return std::nullopt;
  RelayRequest request;
  request.id = std::move(*id);
  request.auth = string_member(j, "auth");
  request.origin = string_member(j, "origin");
  // A missing body is not a refusal: the empty text goes on to the handler with length 0.
  request.body = string_member(j, "body").value_or(std::string());
  return request;
}

HeaderList relay_response_headers(const BridgeResponse& response) {
  HeaderList out;
  for (const std::string_view name : {"content-type", "www-authenticate", "retry-after"}) {
    if (auto pair = header_pair(response.headers, name)) out.push_back(std::move(*pair));
  }
  return out;
}

std::string relay_response_text(std::string_view id, const BridgeResponse& response) {
  Json headers = Json::object();
  for (auto& [name, value] : relay_response_headers(response)) headers[name] = value;
  // The body may hold any bytes while JSON text must be Unicode, so it is sanitized before it
  // becomes a string member.
  const Json frame{{"body", sanitize_utf8(response.body)},
                   {"headers", std::move(headers)},
                   {"id", std::string(id)},
                   {"status", response.status},
                   {"t", "res"}};
  return json_compact(frame);
}

void RelayOutbox::push(std::string message) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (closed_) return;
  queue_.push_back(std::move(message));
  // Wakes only when the queue goes from empty to one message: three pushes before a take cause one
  // wake. The link must therefore drain everything per wake. The callback runs with the mutex
  // held, so it must not call push, take or close, which would lock it again.
  if (queue_.size() == 1 && wake_) wake_();
}

std::deque<std::string> RelayOutbox::take() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Leaves an empty queue behind, which makes the next push wake the link again.
  return std::exchange(queue_, {});
}

void RelayOutbox::close() {
  std::lock_guard<std::mutex> guard(mutex_);
  closed_ = true;
  queue_.clear();
  // Cleared under the lock that push holds while calling it, so once close returns no wake is
  // running or can start, and whatever the callback captured is released.
  wake_ = nullptr;
}

void relay_request_task(const std::shared_ptr<BridgeState>& state, const std::shared_ptr<RelayOutbox>& outbox,
                        RelayRequest request) {
  const auto start = std::chrono::steady_clock::now();
  const std::shared_ptr<const RemoteConfig> settings = state->settings.read(state->library_dir);
  const AuditEntry audit = new_audit_entry(AuditSource::relay);
  BridgeResponse response;
  // Only an origin that is present and unlisted is refused; a frame without one goes on. The body
  // has not been parsed yet, so the error carries a null id.
  if (request.origin && !origin_listed(*settings, *request.origin)) {
    response = append_audit(*state, start, audit,
                            rpc_error_response(403, nullptr, -32001, refusal::kOriginNotAllowed));
  } else {
    std::optional<std::string> bearer =
        bearer_token(request.auth ? std::optional<std::string_view>(*request.auth) : std::nullopt);
    // Taken before the call because the body is moved in the same argument list, whose evaluation
    // order C++ leaves unspecified.
    const std::uint64_t length = request.body.size();
    response = handle_mcp_request(*state, *settings, audit, start, length, std::move(bearer),
                                  RequestBody::bytes(std::move(request.body)));
  }
  outbox->push(relay_response_text(request.id, response));
}

}  // namespace ulvane
