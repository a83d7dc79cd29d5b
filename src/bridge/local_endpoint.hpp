// The remote endpoint on the network: a listener on 127.0.0.1 only, and the serving of it until its
// owner stops it. Each connection reads a request's header first (the body stays unread), routes
// it, and lets the core read the body under its size cap only once the request is admitted,
// answering "Expect: 100-continue" then. An answer given before the body was read closes the
// connection, so unread bytes never pass for a next request. The one I/O thread never blocks:
// settings reads, hashing, tool calls and audit lines run on a blocking pool, which also takes a body
// that came in with its header straight from the buffer.
//
// Stop: sending on the stop sender or dropping it closes the listener (later connections are
// refused), lets every request in progress get its answer and closes idle connections; the serve
// task ends when every connection has finished.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "bridge/bridge_state.hpp"

namespace ulvane {

// Limits of the HTTP layer; tests pass small ones.
struct EndpointLimits {
  std::chrono::milliseconds header_time{10000};  // from the first byte of a request to its last header
  std::chrono::milliseconds body_time{30000};
  std::chrono::milliseconds idle_time{60000};  // a connection waiting for its next request
  std::size_t header_bytes = 16384;
  std::size_t connections = 128;  // beyond this, new connections wait in the listen queue
};

// Why an endpoint did not start: remote access off (no OS error), or the bind's own failure.
struct EndpointStartError {
  std::string message;
  std::error_code os_error;
};

inline constexpr std::string_view kBridgeOffText =
    "The remote bridge is off. Turn it on in Ulvane (Connect > Remote) first.";

class EndpointServer;
class LocalEndpoint;

// A bound listener not yet served.
class BoundListener {
 public:
  BoundListener(BoundListener&&) noexcept;
  BoundListener& operator=(BoundListener&&) noexcept;
  ~BoundListener();

  // The address the listener is bound to, as "127.0.0.1:<port>".
  std::string local_address() const;
  std::uint16_t port() const;

 private:
  friend std::expected<BoundListener, EndpointStartError> bind_local_endpoint(const std::filesystem::path&,
                                                                              std::uint16_t);
  friend LocalEndpoint serve_local_endpoint(BoundListener, std::shared_ptr<BridgeState>, EndpointLimits);
  explicit BoundListener(std::shared_ptr<EndpointServer> server);
  std::shared_ptr<EndpointServer> server_;
};

// Reads the settings again (defaults on any error): off fails with kBridgeOffText and binds
// nothing; else binds 127.0.0.1 and `port` (0: a free port), a bind failure returned as it is.
std::expected<BoundListener, EndpointStartError> bind_local_endpoint(const std::filesystem::path& library,
                                                                     std::uint16_t port);

class LocalEndpoint {
 public:
  LocalEndpoint(LocalEndpoint&&) noexcept;
  LocalEndpoint& operator=(LocalEndpoint&&) = delete;
  // Drops the stop sender (which stops the endpoint) and waits until serving has ended.
  ~LocalEndpoint();

  // The one-shot stop: the first call (or the drop) stops; later calls do nothing.
  void stop();
  // Blocks until the listener is closed and every connection has finished.
  void wait();

 private:
  friend LocalEndpoint serve_local_endpoint(BoundListener, std::shared_ptr<BridgeState>, EndpointLimits);
  explicit LocalEndpoint(std::shared_ptr<EndpointServer> server);
  std::shared_ptr<EndpointServer> server_;
};

// Builds the shared state over the callbacks and starts serving on the listener's threads.
LocalEndpoint serve_local_endpoint(BoundListener listener, const std::filesystem::path& library, std::uint16_t port,
                                   ToolCallback tool_call, RemoteAccessCallback on_remote_access = {},
                                   EndpointLimits limits = {});
// The same over a state the caller shares with the relay link; its port must be the listener's.
LocalEndpoint serve_local_endpoint(BoundListener listener, std::shared_ptr<BridgeState> state,
                                   EndpointLimits limits = {});

}  // namespace ulvane
