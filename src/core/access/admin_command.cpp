#include "core/access/admin_command.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/library/engine.hpp"
#include "core/ops/inbox_admin.hpp"
#include "core/ops/rules_review.hpp"
#include "core/ops/undo.hpp"

namespace ulvane {

namespace {

constexpr std::array<std::string_view, 10> kWriteCommands = {
    "undo",         "save_file",        "set_style",          "set_settings",        "rules_review",
    "compress_run", "compress_accept", "compress_discard", "compress_auto_tick", "set_compress_settings"};

// The commands of the desktop app that later parts of the system carry out; until they are built they
// answer that plainly instead of pretending to be unknown.
constexpr std::array<std::string_view, 16> kPlannedCommands = {
    "files",          "save_file",         "styles",             "set_style",
    "settings",       "set_settings",      "compress_settings",  "set_compress_settings",
    "compress_preview", "compress_proposal", "compress_discard", "compress_run",
    "compress_expand", "compress_accept",   "compress_rolls",     "compress_auto_tick"};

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

Result<std::string> required_str(const Json& args, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return fail(CoreError::invalid(fmt::format("'{}' is required.", key)));
}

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
  if (contains(kPlannedCommands, name)) {
    return fail(CoreError::internal(
        fmt::format("The app operation '{}' is not available in this build of Ulvane yet.", name)));
  }
  return fail(CoreError::invalid(fmt::format("Unknown app operation '{}'.", name)));
}

}  // namespace ulvane
