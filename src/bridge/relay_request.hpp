// One request a cloud bot sent through the relay: the frame read into a RelayRequest, run through
// the same core as a direct POST /mcp (audited with source relay), and its answer put on the
// outbox of the connection the frame came on. No peer or Host check (the relay frame has neither);
// the frame's Origin is checked first, so a disallowed one is refused even while remote access is
// off. The frame's `auth` and `body` are secrets of the bot: never logged, stored or shown.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge_response.hpp"
#include "bridge/bridge_state.hpp"

namespace ulvane {

struct RelayRequest {
  std::string id;
  std::optional<std::string> auth;
  std::optional<std::string> origin;
  std::string body;

  bool operator==(const RelayRequest&) const = default;
};

// The frame as a request: one JSON object (nesting at most 128 deep) with `t` exactly "req" and a
// string `id`; `auth` and `origin` only when strings, `body` the empty text unless a string.
std::optional<RelayRequest> parse_relay_request(std::string_view frame);

// content-type, www-authenticate and retry-after, in that order, each when present with a value of
// visible ASCII or tab.
HeaderList relay_response_headers(const BridgeResponse& response);

// {"body","headers","id","status","t":"res"} compact, the body read as UTF-8 with replacement.
std::string relay_response_text(std::string_view id, const BridgeResponse& response);

// The outgoing messages of one connection: many senders, the link alone takes them. Once closed
// (its connection ended) every message put is dropped, so an answer never goes out on a later
// connection. Putting never waits.
class RelayOutbox {
 public:
  // `wake` tells the link that a message waits; called under the outbox's lock, never after close.
  explicit RelayOutbox(std::function<void()> wake) : wake_(std::move(wake)) {}

  void push(std::string message);
  std::deque<std::string> take();
  void close();

 private:
  std::mutex mutex_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  std::function<void()> wake_;
};

// Runs one relayed request to its end and queues its answer. Blocks (settings, hashing, the tool
// call, the audit line): the link runs it on the bridge's blocking pool.
void relay_request_task(const std::shared_ptr<BridgeState>& state, const std::shared_ptr<RelayOutbox>& outbox,
                        RelayRequest request);

}  // namespace ulvane
