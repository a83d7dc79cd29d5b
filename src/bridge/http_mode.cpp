/*
 * Checks that remote access is on, binds the port, then serves tool calls through the given
 * backend and blocks until serving ends. Failures before that point return an exit code.
 */
#include "bridge/http_mode.hpp"

#include "bridge/local_endpoint.hpp"
#include "bridge/remote_config.hpp"

namespace ulvane {

int serve_http_mode(const std::filesystem::path& library, const std::shared_ptr<SessionLibrary>& backend,
                    std::ostream& err) {
  const RemoteConfig config = remote_config_or_default(library);
  if (!config.enabled) {
    err << "ulvane-mcp: the remote bridge is off for this library. Turn it on in the Ulvane app (Connect > Remote) "
           "first.\n"
        << std::flush;
    backend->release();
    return 3;
  }
  auto listener = bind_local_endpoint(library, config.port);
  if (!listener) {
    err << "Error: " << listener.error().message << '\n' << std::flush;
    return 1;
  }
  // Address and port are read now because the listener is moved away below. The port comes from
  // the bound socket, not from the config.
  const std::string address = listener->local_address();
  const std::uint16_t port = listener->port();
  LocalEndpoint endpoint = serve_local_endpoint(std::move(*listener), library, port, tool_call_callback(backend));
  err << "ulvane-mcp: remote bridge on http://" << address << "/mcp (this PC only). Ctrl+C stops it.\n" << std::flush;
  // Nobody sends on the stop: serving ends only with the process.
  endpoint.wait();
  return 0;
}

}  // namespace ulvane
