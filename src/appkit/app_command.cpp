/*
 * Finds an operation by name and runs it. app_command looks the name up in kOps and passes the
 * operation to run, which tries the forward rows first and then a switch over the handlers written
 * for single operations. Answers and error texts go back unchanged. The table is constant, so
 * lookups from many threads need no lock.
 */
#include "appkit/app_command.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "appkit/app_core.hpp"
#include "appkit/connect_ops.hpp"
#include "appkit/forward_ops.hpp"
#include "appkit/idrel_views.hpp"
#include "appkit/op_helpers.hpp"
#include "appkit/remote_ops.hpp"
#include "appkit/setup_prompts_op.hpp"
#include "appkit/status_ops.hpp"
#include "appkit/token_ops.hpp"
#include "core/ops/coming_soon.hpp"

namespace ulvane {

namespace {

// A new operation needs its AppOp value, a row here at that value's index, and either a forward
// row or a case in run. The names are what callers send, so renaming one breaks every caller that
// uses the old name.
constexpr std::array<AppOpRow, kAppOpCount> kOps{{
    {AppOp::brief, "brief"},
    {AppOp::focus, "focus"},
    {AppOp::recall, "recall"},
    {AppOp::search, "search"},
    {AppOp::catch_up, "catch_up"},
    {AppOp::history, "history"},
    {AppOp::tasks, "tasks"},
    {AppOp::read_file, "read_file"},
    {AppOp::task_add, "task_add"},
    {AppOp::task_complete, "task_complete"},
    {AppOp::idrel_create, "idrel_create"},
    {AppOp::files, "files"},
    {AppOp::inbox, "inbox"},
    {AppOp::undo, "undo"},
    {AppOp::save_file, "save_file"},
    {AppOp::rules_review, "rules_review"},
    {AppOp::styles, "styles"},
    {AppOp::settings, "settings"},
    {AppOp::compress_settings, "compress_settings"},
    {AppOp::set_style, "set_style"},
    {AppOp::set_settings, "set_settings"},
    {AppOp::set_compress_settings, "set_compress_settings"},
    {AppOp::compress_expand, "compress_expand"},
    {AppOp::compress_preview, "compress_preview"},
    {AppOp::compress_proposal, "compress_proposal"},
    {AppOp::compress_accept, "compress_accept"},
    {AppOp::compress_discard, "compress_discard"},
    {AppOp::compress_run, "compress_run"},
    {AppOp::compress_rolls, "compress_rolls"},
    {AppOp::idrels, "idrels"},
    {AppOp::decisions, "decisions"},
    {AppOp::log, "log"},
    {AppOp::workflows, "workflows"},
    {AppOp::status, "status"},
    {AppOp::activity, "activity"},
    {AppOp::ping_orb, "ping_orb"},
    {AppOp::connect_status, "connect_status"},
    {AppOp::connect, "connect"},
    {AppOp::connect_preview, "connect_preview"},
    {AppOp::connect_test, "connect_test"},
    {AppOp::connect_undo, "connect_undo"},
    {AppOp::remote_status, "remote_status"},
    {AppOp::remote_enable, "remote_enable"},
    {AppOp::remote_pause, "remote_pause"},
    {AppOp::remote_rotate_device, "remote_rotate_device"},
    {AppOp::token_create, "token_create"},
    {AppOp::token_update, "token_update"},
    {AppOp::token_revoke, "token_revoke"},
    {AppOp::token_rotate, "token_rotate"},
    {AppOp::bot_list, "bot_list"},
    {AppOp::bot_snippets, "bot_snippets"},
    {AppOp::setup_prompts, "setup_prompts"},
    {AppOp::backup_now, "backup_now"},
    {AppOp::link_folder, "link_folder"},
    {AppOp::import_project, "import_project"},
}};

// Row i is the operation of value i, so AppOp and the table cannot drift apart.
constexpr bool rows_in_op_order() {
  // If the rows of brief and focus changed places, row 0 would hold value 1 and the build would
  // stop. A row left out at the end is filled with value 0 and an empty name, so it fails as well.
  for (std::size_t i = 0; i < kOps.size(); ++i) {
    if (static_cast<std::size_t>(kOps[i].op) != i || kOps[i].name.empty()) return false;
  }
  return true;
}
// The count is written out, so adding or removing an operation means changing this number too. The
// error text at the end of run indexes kOps by operation and relies on the order checked here.
static_assert(kOps.size() == 55 && rows_in_op_order());

// Keeps only the error text of the shared answer, so the page gets a failure and not a result that
// looks like success.
AppAnswer coming_soon(std::string_view feature_key) { return std::unexpected(error_text(coming_soon_answer(feature_key))); }

AppAnswer run(AppCore& core, AppOp op, const Json& args) {
  // A forward row wins over the switch: a case below for an operation that has such a row would
  // never be reached.
  if (const ForwardRow* row = forward_row(op)) return run_forward(core, *row, args);
  switch (op) {
    // Handlers called without args ignore whatever the page sent along, so wrong arguments to
    // these operations raise no error.
    case AppOp::idrels: return idrels_view(core);
    case AppOp::decisions: return decisions_view(core, args);
    case AppOp::log: return log_view(core, args);
    case AppOp::workflows: return workflows_view(core, args);
    case AppOp::status: return library_status(core);
    case AppOp::activity: return activity_answer(core);
    case AppOp::ping_orb: return ping_orb(core);
    case AppOp::connect_status: return connect_status_op(core, args);
    case AppOp::connect: return connect_op(core, args);
    case AppOp::connect_preview: return connect_preview_op(core, args);
    case AppOp::connect_test: return connect_test_op(core, args);
    case AppOp::connect_undo: return connect_undo_op(core, args);
    case AppOp::token_create: return token_create_op(core, args);
    case AppOp::token_update: return token_update_op(core, args);
    case AppOp::token_revoke: return token_revoke_op(core, args);
    case AppOp::token_rotate: return token_rotate_op(core, args);
    case AppOp::bot_list: return bot_list_op(core);
    case AppOp::setup_prompts: return setup_prompts_op(core, args);
    case AppOp::remote_status: return remote_status_op(core);
    case AppOp::remote_enable: return remote_enable_op(core, args);
    case AppOp::remote_pause: return remote_pause_op(core, args);
    case AppOp::remote_rotate_device: return remote_rotate_device_op(core, args);
    case AppOp::bot_snippets: return bot_snippets_op(core, args);
    // These three names are in the table, so they answer with the coming-soon text of their
    // feature key and not as unknown commands.
    case AppOp::backup_now: return coming_soon("backups");
    case AppOp::link_folder: return coming_soon("linked_folders");
    case AppOp::import_project: return coming_soon("imports");
    // The default also keeps the compiler from warning about a missing case, so an operation with
    // neither a forward row nor a case shows up only at run time, as the error below.
    default: break;
  }
  // Every row has its case above; a value outside the table is no operation.
  return std::unexpected(fmt::format("Unknown app command '{}'.", kOps[static_cast<std::size_t>(op)].name));
}

}  // namespace

// The span points into the constant table and stays valid for the life of the program.
std::span<const AppOpRow> app_op_rows() { return kOps; }

std::optional<AppOp> find_app_op(std::string_view name) {
  for (const AppOpRow& row : kOps) {
    // Compared byte for byte: "Brief" or "brief " finds nothing.
    if (row.name == name) return row.op;
  }
  return std::nullopt;
}

AppAnswer app_command(AppCore& core, std::string_view name, const Json& args) {
  const std::optional<AppOp> op = find_app_op(name);
  // An unknown name is answered before the arguments are looked at, and the error repeats only the
  // name, not the arguments.
  if (!op) return std::unexpected(fmt::format("Unknown app command '{}'.", name));
  return run(core, *op, args);
}

}  // namespace ulvane
