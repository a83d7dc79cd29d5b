/*
 * Answers the remote access page: each operation reads its arguments, stores a setting or calls
 * remote_control, and returns either a JSON record or an error text. Enabling and pausing write
 * the setting first and build the status afterwards, so the answer shows the stored value.
 */
#include "appkit/remote_ops.hpp"

#include <utility>

#include "appkit/app_args.hpp"
#include "appkit/app_core.hpp"
#include "appkit/op_helpers.hpp"
#include "appkit/remote_control.hpp"
#include "appkit/setup_prompts.hpp"
#include "bridge/token_store.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kConfirmRotation =
    "Rotating the address breaks the URL every bot has now. Confirm to go ahead.";
constexpr std::string_view kTokenPlaceholder = "<TOKEN>";

}  // namespace

AppAnswer remote_status_op(AppCore& core) { return remote_status(core); }

AppAnswer remote_enable_op(AppCore& core, const Json& args) {
  const bool on = flag_arg(args, "on");
  // Stored before the start or stop, so a failed write leaves the running parts as they were. A
  // failed start, in turn, leaves the setting on.
  auto stored = set_remote_enabled(core.library, on);
  if (!stored) return std::unexpected(error_text(std::move(stored.error())));
  if (on) {
    // shared_from_this needs the AppCore to be owned by a shared_ptr; otherwise it throws.
    auto started = start_remote(core.shared_from_this());
    if (!started) return std::unexpected(std::move(started.error()));
  } else {
    stop_remote(core);
  }
  return remote_status(core);
}

AppAnswer remote_pause_op(AppCore& core, const Json& args) {
  // Only the setting changes here; the endpoint and the link are neither started nor stopped.
  auto stored = set_remote_paused(core.library, switch_on_arg(args, "paused"));
  if (!stored) return std::unexpected(error_text(std::move(stored.error())));
  return remote_status(core);
}

AppAnswer remote_rotate_device_op(AppCore& core, const Json& args) {
  if (!flag_arg(args, "confirm")) return std::unexpected(std::string(kConfirmRotation));
  return remote_rotate_device(core.shared_from_this());
}

AppAnswer bot_snippets_op(AppCore& core, const Json& args) {
  const std::vector<std::string> idrels = name_list_arg(args, "idrels");
  const std::string scope = optional_text_arg(args, "scope").value_or("read-write");
  const bool can_create = switch_on_arg(args, "can_create");
  const Json status = remote_status(core);
  // Both addresses come from the status record, so the prompts show the same ones as the page.
  const std::string public_url = text_member(status, "public_url");
  const std::string local_url = text_member(status, "local_url");
  auto name = required_str_arg(args, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  RemoteBotPrompts prompts =
      remote_bot_prompts(public_url, local_url, *name, scope, can_create, idrels, kTokenPlaceholder);
  return Json{{"connector", std::move(prompts.connector)},
              {"direct", std::move(prompts.direct)},
              {"placeholder", kTokenPlaceholder},
              {"has_url", !public_url.empty()}};
}

}  // namespace ulvane
