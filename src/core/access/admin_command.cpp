#include "core/access/admin_command.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/library/engine.hpp"
#include "core/ops/inbox_admin.hpp"
#include "core/ops/rules_review.hpp"
#include "core/ops/undo.hpp"
#include "core/rollup/apply_rollup.hpp"
#include "core/rollup/compress_state.hpp"
#include "core/rollup/compress_tool.hpp"
#include "core/rollup/rollup_history.hpp"
#include "core/rollup/rollup_preview.hpp"

namespace ulvane {

namespace {

constexpr std::array<std::string_view, 10> kWriteCommands = {
    "undo",         "save_file",        "set_style",          "set_settings",        "rules_review",
    "compress_run", "compress_accept", "compress_discard", "compress_auto_tick", "set_compress_settings"};

// The commands of the desktop app that later parts of the system carry out; until they are built they
// answer that plainly instead of pretending to be unknown.
constexpr std::array<std::string_view, 6> kPlannedCommands = {"files",    "save_file",   "styles",
                                                              "set_style", "settings", "set_settings"};

bool contains(auto const& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

Result<Json> mode_command(const Engine& engine) {
  Json reply = Json::object();
  reply["read_only"] = engine.library->read_only.has_value();
  reply["root"] = sanitize_utf8(engine.library->root.string());
  return reply;
}

}  // namespace

bool is_admin_write(std::string_view name) { return contains(kWriteCommands, name); }

Result<std::string> required_str(const Json& args, std::string_view key) { return required_text(args, key); }

namespace {

// The roll-up commands; none when `name` is not one of them.
std::optional<Result<Json>> compress_command(Engine& engine, std::string_view name, const Json& args,
                                             const Caller& caller) {
  if (name == "compress_settings") return compress_settings_reply(engine.root());
  if (name == "set_compress_settings") return set_compress_settings(engine, args);
  if (name == "compress_preview") {
    auto idrel = required_str(args, "idrel");
    if (!idrel) return fail(idrel.error());
    return compress_preview(engine, *idrel, PreviewWording::app);
  }
  if (name == "compress_proposal") return compress_proposal(engine, args);
  if (name == "compress_accept") return compress_accept(engine, caller.bot, args);
  if (name == "compress_discard") return compress_discard(engine, args);
  if (name == "compress_run") return compress_run(engine, caller.bot, args);
  if (name == "compress_rolls") return compress_rolls(engine, args);
  if (name == "compress_expand") {
    auto idrel = required_str(args, "idrel");
    if (!idrel) return fail(idrel.error());
    auto roll_id = required_str(args, "roll_id");
    if (!roll_id) return fail(roll_id.error());
    return compress_expand(engine, *idrel, *roll_id);
  }
  if (name == "compress_auto_tick") return compress_auto_tick(engine, caller.bot);
  return std::nullopt;
}

}  // namespace

Result<Json> admin_command(Engine& engine, std::string_view name, Json args, const Caller& caller) {
  if (name == "mode") return mode_command(engine);
  if (name == "inbox") {
    auto idrel = required_str(args, "idrel");
    if (!idrel) return fail(idrel.error());
    return inbox(engine, *idrel);
  }
  if (name == "pending") return pending(engine);
  if (name == "rules_review") return rules_review(engine, caller, args);
  if (name == "undo") {
    auto id = required_str(args, "undo_id");
    if (!id) return fail(id.error());
    return undo(engine, caller.bot, *id);
  }
  if (auto reply = compress_command(engine, name, args, caller)) return std::move(*reply);
  if (contains(kPlannedCommands, name)) {
    return fail(CoreError::internal(
        fmt::format("The app operation '{}' is not available in this build of Ulvane yet.", name)));
  }
  return fail(CoreError::invalid(fmt::format("Unknown app operation '{}'.", name)));
}

}  // namespace ulvane
