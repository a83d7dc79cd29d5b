/*
 * Sends a tool or administration call to the replacement in the core's options, or else to its
 * backend, and turns an error into UI text.
 */
#include "appkit/library_calls.hpp"

#include <utility>

#include "appkit/app_core.hpp"
#include "appkit/op_helpers.hpp"

namespace ulvane {

namespace {
AppAnswer answer(Result<Json> r) {
  if (!r) return std::unexpected(error_text(std::move(r.error())));
  return std::move(*r);
}
}  // namespace

AppAnswer app_call(AppCore& core, std::string_view tool, Json args) {
  // A replacement takes precedence and is not given the caller; the backend is used only without
  // one.
  if (core.options.library_calls) return answer(core.options.library_calls->call(tool, std::move(args)));
  return answer(core.backend->route_call(tool, std::move(args), core.caller));
}

AppAnswer app_admin(AppCore& core, std::string_view command, Json args) {
  if (core.options.library_calls) return answer(core.options.library_calls->admin(command, std::move(args)));
  return answer(core.backend->route_admin(command, std::move(args), core.caller));
}

}  // namespace ulvane
