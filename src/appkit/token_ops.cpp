/*
 * Turns JSON arguments into token store calls and the store's results into JSON answers. Each
 * operation reads its arguments first and returns before touching the store if a required one is
 * missing. Store results then pass through token_answer, or through issued_answer when a new
 * secret was made.
 */
#include "appkit/token_ops.hpp"

#include <utility>

#include "appkit/app_args.hpp"
#include "appkit/app_core.hpp"
#include "appkit/op_helpers.hpp"
#include "appkit/remote_json.hpp"
#include "bridge/token_store.hpp"
#include "bridge/token_views.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kCreatedNote = "Copy it now: Ulvane stores only a hash and can't show it again.";
constexpr std::string_view kRotatedNote = "The old token stopped working. Copy the new one now.";

AppAnswer token_answer(Result<TokenView> view) {
  if (!view) return std::unexpected(error_text(std::move(view.error())));
  return Json{{"token", token_view_to_json(*view)}};
}

// The secret enters an answer only here, next to the note telling the user what to do with it.
AppAnswer issued_answer(Result<IssuedToken> issued, std::string_view note) {
  if (!issued) return std::unexpected(error_text(std::move(issued.error())));
  return Json{{"token", token_view_to_json(issued->view)}, {"secret", issued->secret}, {"note", note}};
}

}  // namespace

AppAnswer token_create_op(AppCore& core, const Json& args) {
  const std::vector<std::string> idrels = name_list_arg(args, "idrels");
  const std::string scope = optional_text_arg(args, "scope").value_or("read-write");
  // Stays empty when no switch was given, so create_token can tell "not said" from an explicit
  // false.
  const std::optional<bool> can_create = optional_switch_arg(args, "can_create");
  const bool bot = flag_arg(args, "bot");
  auto name = required_str_arg(args, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  // Left empty unless the bot flag is set, so other tokens carry no origin mark from here.
  std::optional<std::string> via;
  if (bot) via = std::string(kViaConnectABot);
  return issued_answer(create_token(core.library, *name, scope, can_create, idrels, std::move(via)), kCreatedNote);
}

AppAnswer token_update_op(AppCore& core, const Json& args) {
  const std::optional<std::string> scope = optional_text_arg(args, "scope");
  const std::optional<bool> can_create = optional_switch_arg(args, "can_create");
  auto id = required_str_arg(args, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  // This view points into scope, which must outlive the update_token call. It stays empty when no
  // scope text was given, which differs from passing an empty one.
  std::optional<std::string_view> scope_view;
  if (scope) scope_view = *scope;
  return token_answer(update_token(core.library, *id, scope_view, can_create));
}

AppAnswer token_revoke_op(AppCore& core, const Json& args) {
  auto id = required_str_arg(args, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  return token_answer(revoke_token(core.library, *id));
}

AppAnswer token_rotate_op(AppCore& core, const Json& args) {
  auto id = required_str_arg(args, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  return issued_answer(rotate_token(core.library, *id), kRotatedNote);
}

AppAnswer bot_list_op(AppCore& core) {
  // The clock is read once, so the bot views and the "now" text describe the same moment.
  const DateTime now = app_now(core);
  Json bots = Json::array();
  for (const BotView& view : bot_views(core.library, now)) bots.push_back(bot_view_to_json(view));
  return Json{{"bots", std::move(bots)},
              {"now", format_date_time(now, "%Y-%m-%d %H:%M")},
              {"connected_within_minutes", 5}};
}

}  // namespace ulvane
