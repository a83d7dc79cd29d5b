/*
 * Turns one parsed request into one reply object. run_operation gates on the version, builds the
 * caller and branches on `op`; its results and its errors both come back in one Result, which
 * pipe_dispatch wraps together with the request's id. start_pipe_server ties this to a socket by
 * giving the server a callback that holds its own share of the Core.
 */
#include "core/access/pipe_dispatch.hpp"

#include <fmt/format.h>

#include "core/access/core.hpp"
#include "core/access/pipe_protocol.hpp"
#include "core/base/caller.hpp"
#include "core/base/json_members.hpp"
#include "core/tools/tool_error.hpp"
#include "core/tools/tool_table.hpp"
#include "platform/local_socket.hpp"
#include "platform/process.hpp"

namespace ulvane {

namespace {

std::string text_member(const Json& request, std::string_view key) {
  return std::string(json_string_member(request, key));
}

// When there is no member to use, the operation gets an empty object. A value that is found is
// copied as it stands, whatever its JSON type.
Json args_member(const Json& request) {
  const Json* args = json_member(request, "args");
  return args == nullptr ? Json::object() : *args;
}

Result<Json> run_operation(Core& core, const Json& request) {
  // An end iterator must not be dereferenced, so the test below asks for an object and a found
  // member before it looks at the type and the value.
  auto version = request.is_object() ? request.find("v") : request.end();
  // The integer 1 only: 1.0, "1" and 2 are refused like a missing version.
  if (!request.is_object() || version == request.end() || !version->is_number_integer() || *version != 1) {
    return fail(CoreError::invalid("Unsupported Ulvane pipe protocol version."));
  }
  auto bot = request.find("bot");
  // A missing or non-text `bot` does not fail the request. A `session` that is not text, such as
  // null, simply leaves the caller without one.
  Caller caller = caller_new(bot != request.end() && bot->is_string() ? bot->get<std::string>() : "Unknown bot");
  if (auto session = request.find("session"); session != request.end() && session->is_string()) {
    caller = with_session(std::move(caller), session->get<std::string>());
  }

  const std::string op = text_member(request, "op");
  if (op == "hello") {
    return hello_reply(library_key_of(core.library()), static_cast<std::uint64_t>(platform::current_process_id()));
  }
  if (op == "call") {
    const std::string tool = text_member(request, "tool");
    // Tested before submit_call, so an unknown name is answered here and nothing is submitted for
    // it.
    if (!find_tool(tool)) return fail(CoreError::invalid(fmt::format("Unknown tool '{}'.", tool)));
    return submit_call(core, tool, args_member(request), caller);
  }
  if (op == "admin") return submit_admin(core, text_member(request, "admin"), args_member(request), caller);
  if (op == "resources") {
    auto list = submit_resources(core);
    if (!list) return fail(list.error());
    Json pairs = Json::array();
    for (const auto& r : *list) pairs.push_back(Json::array({r.idrel, r.path}));
    return pairs;
  }
  if (op == "resource_read") {
    return submit_resource_read(core, {text_member(request, "idrel"), text_member(request, "path")}, caller);
  }
  if (op == "connected") {
    submit_connected(core, caller);
    return Json{{"ok", true}};
  }
  return fail(CoreError::invalid(fmt::format("Unknown pipe operation '{}'.", op)));
}

}  // namespace

Json pipe_dispatch(Core& core, const Json& request) {
  // Copied with its JSON type unchanged and before the version check, so a refused request still
  // gets its own id back. It stays null for a non-object or a request without an id.
  Json id = nullptr;
  if (request.is_object()) {
    if (auto it = request.find("id"); it != request.end()) id = *it;
  }
  auto outcome = run_operation(core, request);
  if (!outcome) return pipe_reply_failure(std::move(id), error_json(outcome.error()));
  return pipe_reply_ok(std::move(id), std::move(*outcome));
}

Result<std::unique_ptr<PipeServer>> start_pipe_server(std::shared_ptr<Core> core) {
  if (core->read_only()) return fail(CoreError::locked(*core->read_only()));
  auto name = pipe_socket_path(core->library());
  const PipeTimings timings = core->options().pipe;
  return PipeServer::start(
      std::move(name), [core](Json request) { return pipe_dispatch(*core, request); }, timings);
}

}  // namespace ulvane
