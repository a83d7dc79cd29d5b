/*
 * Turns a command name and its JSON arguments into a call on the engine. Both entry points look
 * the name up in one table: is_admin_write reads the row's flag while Backend chooses a route, and
 * admin_command later calls the row's function. The adapters share one signature so that the table
 * can hold plain function pointers. Apart from `mode`, which answers by itself, they extract
 * required text or pass the arguments on whole, then return the called function's result
 * unchanged.
 */
#include "core/access/admin_command.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/access/app_settings.hpp"
#include "core/access/idrel_styles.hpp"
#include "core/access/library_overview.hpp"
#include "core/access/save_file.hpp"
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

using AdminRun = Result<Json> (*)(Engine& engine, const Json& args, const Caller& caller);

struct AdminRow {
  std::string_view name;
  // Must be true for a command that changes the Library. Backend::route resends a request whose
  // answer was lost unless this is set, so a writing row marked false could run twice; it also
  // wouldn't wait for a lock holder that is still starting.
  bool writes;
  AdminRun run;
};

// Runs `then` with the required text `key` of the arguments.
template <class Then>
Result<Json> with_text(const Json& args, std::string_view key, Then then) {
  auto text = required_str(args, key);
  // A missing text ends the command here and `then` never runs. The text lives until `then`
  // returns, so a callback may take it by reference but must not keep it.
  if (!text) return fail(text.error());
  return then(*text);
}

// Read-only is told by the presence of the reason text, not by its content. The root is sanitized
// because a path may hold bytes that aren't valid UTF-8.
Result<Json> mode(Engine& engine, const Json&, const Caller&) {
  return Json{{"read_only", engine.library->read_only.has_value()},
              {"root", sanitize_utf8(engine.library->root.string())}};
}
Result<Json> files(Engine& engine, const Json& args, const Caller&) {
  return with_text(args, "idrel", [&](const std::string& idrel) { return library_overview(engine, idrel); });
}
Result<Json> inbox_items(Engine& engine, const Json& args, const Caller&) {
  return with_text(args, "idrel", [&](const std::string& idrel) { return inbox(engine, idrel); });
}
Result<Json> pending_review(Engine& engine, const Json&, const Caller&) { return pending(engine); }
Result<Json> undo_write(Engine& engine, const Json& args, const Caller& caller) {
  return with_text(args, "undo_id", [&](const std::string& id) { return undo(engine, caller.bot, id); });
}
Result<Json> review_rules(Engine& engine, const Json& args, const Caller& caller) {
  return rules_review(engine, caller, args);
}
Result<Json> save_app_file(Engine& engine, const Json& args, const Caller& caller) {
  return save_file(engine, caller, args);
}
Result<Json> styles(Engine& engine, const Json&, const Caller&) { return idrel_styles(engine); }
Result<Json> set_style(Engine& engine, const Json& args, const Caller&) { return set_idrel_style(engine, args); }
Result<Json> settings(Engine& engine, const Json&, const Caller&) { return app_settings(engine); }
Result<Json> set_settings(Engine& engine, const Json& args, const Caller&) { return set_app_settings(engine, args); }
Result<Json> roll_settings(Engine& engine, const Json&, const Caller&) { return compress_settings_reply(engine.root()); }
Result<Json> set_roll_settings(Engine& engine, const Json& args, const Caller&) {
  return set_compress_settings(engine, args);
}
Result<Json> roll_preview(Engine& engine, const Json& args, const Caller&) {
  return with_text(args, "idrel",
                   [&](const std::string& idrel) { return compress_preview(engine, idrel, PreviewWording::app); });
}
Result<Json> roll_proposal(Engine& engine, const Json& args, const Caller&) { return compress_proposal(engine, args); }
Result<Json> roll_discard(Engine& engine, const Json& args, const Caller&) { return compress_discard(engine, args); }
Result<Json> roll_run(Engine& engine, const Json& args, const Caller& caller) {
  return compress_run(engine, caller.bot, args);
}
Result<Json> roll_expand(Engine& engine, const Json& args, const Caller&) {
  return with_text(args, "idrel", [&](const std::string& idrel) {
    // Nested so that `idrel` is checked first: with both keys missing, the error is about `idrel`.
    // The outer text is still alive while the inner callback runs.
    return with_text(args, "roll_id",
                     [&](const std::string& roll_id) { return compress_expand(engine, idrel, roll_id); });
  });
}
Result<Json> roll_accept(Engine& engine, const Json& args, const Caller& caller) {
  return compress_accept(engine, caller.bot, args);
}
Result<Json> roll_list(Engine& engine, const Json& args, const Caller&) { return compress_rolls(engine, args); }
Result<Json> roll_auto_tick(Engine& engine, const Json&, const Caller& caller) {
  return compress_auto_tick(engine, caller.bot);
}

// The size is stated by hand. More rows than 21 don't compile, but fewer would leave trailing rows
// with an empty name and a null `run`, so change the number together with the rows.
constexpr std::array<AdminRow, 21> kCommands = {{
    {"mode", false, mode},
    {"files", false, files},
    {"inbox", false, inbox_items},
    {"pending", false, pending_review},
    {"undo", true, undo_write},
    {"rules_review", true, review_rules},
    {"save_file", true, save_app_file},
    {"styles", false, styles},
    {"set_style", true, set_style},
    {"settings", false, settings},
    {"set_settings", true, set_settings},
    {"compress_settings", false, roll_settings},
    {"set_compress_settings", true, set_roll_settings},
    {"compress_preview", false, roll_preview},
    {"compress_proposal", false, roll_proposal},
    {"compress_discard", true, roll_discard},
    {"compress_run", true, roll_run},
    {"compress_expand", false, roll_expand},
    {"compress_accept", true, roll_accept},
    {"compress_rolls", false, roll_list},
    {"compress_auto_tick", true, roll_auto_tick},
}};
// Adding a write command or flipping one flag stops the build until this count is changed too. Two
// opposite mistakes cancel out and still pass.
static_assert(std::count_if(kCommands.begin(), kCommands.end(), [](const AdminRow& r) { return r.writes; }) == 10);

const AdminRow* find_command(std::string_view name) {
  auto it = std::find_if(kCommands.begin(), kCommands.end(), [&](const AdminRow& r) { return r.name == name; });
  // Points into the constant table, so it stays valid for the whole run.
  return it == kCommands.end() ? nullptr : &*it;
}

}  // namespace

bool is_admin_write(std::string_view name) {
  const AdminRow* row = find_command(name);
  // An unknown name counts as a read here; admin_command refuses it later.
  return row && row->writes;
}

Result<std::string> required_str(const Json& args, std::string_view key) { return required_text(args, key); }

Result<Json> admin_command(Engine& engine, std::string_view name, Json args, const Caller& caller) {
  const AdminRow* row = find_command(name);
  if (!row) return fail(CoreError::invalid(fmt::format("Unknown app operation '{}'.", name)));
  return row->run(engine, args, caller);
}

}  // namespace ulvane
