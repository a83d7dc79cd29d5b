// The HTTP face of the remote endpoint: what each method and path gets, and `mcp_post`, which lets
// a POST /mcp on to the core only from a loopback peer, with remote access on, an accepted Host and,
// when it sends one, a listed Origin. Refusals carry the id null and are audited with an empty
// method; the body is never read here. The settings are read afresh for every request.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "bridge/bridge_response.hpp"
#include "bridge/bridge_state.hpp"
#include "bridge/remote_config.hpp"
#include "bridge/request_body.hpp"

namespace ulvane {

enum class Route {
  mcp_post,            // POST /mcp
  mcp_wrong_method,    // GET, HEAD or DELETE /mcp: the fixed 405
  method_not_allowed,  // any other method on /mcp: a bare 405
  mcp_not_found,       // every other path
};

// By the path of the target alone (a query is not part of it); methods compared exactly.
Route route_of(std::string_view method, std::string_view target);

BridgeResponse mcp_wrong_method();
BridgeResponse method_not_allowed();
BridgeResponse mcp_not_found();

// 127.0.0.0/8 or ::1 exactly; an IPv4-mapped address is not local.
bool peer_is_local(const boost::asio::ip::address& peer);

// A first "origin" header that is readable must equal an allowed origin (ASCII case ignored, the
// value trimmed, the entries as stored); no header, or an unreadable one, passes.
bool origin_allowed(const RemoteConfig& config, const HeaderList& headers);
// The origin, trimmed, equals an entry of allowed_origins (same length, ASCII case ignored, other
// bytes exact); an empty list allows none.
bool origin_listed(const RemoteConfig& config, std::string_view origin);

// The first content-length as an unsigned decimal number (ASCII digits, one leading "+"), or none.
std::optional<std::uint64_t> declared_length(const HeaderList& headers);

// Blocks (the settings read, the audit line, and the core after it): run it off any I/O thread.
BridgeResponse mcp_post(BridgeState& state, const boost::asio::ip::address& peer, const HeaderList& headers,
                        RequestBody body);

}  // namespace ulvane
