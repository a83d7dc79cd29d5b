#include "bridge/bridge_state.hpp"

#include "core/tools/tool_list.hpp"
#include "mcp_session/session_library.hpp"
#include "mcp_session/tool_results.hpp"

namespace ulvane {

std::shared_ptr<BridgeState> new_bridge_state(std::filesystem::path library_dir, std::uint16_t port,
                                              ToolCallback tool_call, RemoteAccessCallback on_remote_access,
                                              RateTable::Clock rate_clock) {
  auto state = std::make_shared<BridgeState>(std::move(rate_clock));
  state->library_dir = std::move(library_dir);
  state->port = port;
  state->tool_call = std::move(tool_call);
  state->on_remote_access = std::move(on_remote_access);
  state->tool_list = bridge_tool_list();
  return state;
}

// The stdio list's objects; a Json value keeps members in byte order, which the endpoint sends.
Json bridge_tool_list() { return Json(build_tool_list()); }

ToolCallback tool_call_callback(std::shared_ptr<SessionLibrary> library) {
  return [library = std::move(library)](const std::string& tool, const Json& arguments, const Caller& caller) {
    // The copy keeps the Library handle for the whole call, whoever drops the callback meanwhile.
    const std::shared_ptr<SessionLibrary> hold = library;
    return hold->route_call(tool, arguments, caller);
  };
}

Json bridge_tool_result(std::string_view tool, const Result<Json>& outcome) {
  return Json(tool_call_result(tool, outcome, HintsText::left_out));
}

}  // namespace ulvane
