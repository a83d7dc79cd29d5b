/*
 * Carries out the Connect page's requests by turning JSON arguments into calls on the connect
 * library and its results back into JSON. The operations on a single tool first resolve the tool
 * and the profile through one shared helper, then make their call, and hand back a failure as
 * text. Connecting, previewing and listing use the server target taken from the core, while the
 * test runs what the tool's own entry says.
 */
#include "appkit/connect_ops.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "appkit/app_args.hpp"
#include "appkit/app_core.hpp"
#include "appkit/connection_overview.hpp"
#include "appkit/status_ops.hpp"
#include "connect/change_preview.hpp"
#include "connect/connect_error.hpp"
#include "connect/connect_plan.hpp"
#include "connect/connect_undo.hpp"
#include "connect/server_test.hpp"
#include "connect/tool_status.hpp"

namespace ulvane {

namespace {

using connect::path_text;

// What an operation on one tool needs before it starts. The profile is held by value, so it does
// not depend on the core's copy.
struct Subject {
  connect::ToolId tool;
  connect::Profile profile;
};

// The tool `target` names and the profile to work on, or the first of their texts.
std::expected<Subject, std::string> subject(const AppCore& core, const Json& args) {
  // The target is checked first, so a bad tool name is reported before any profile is looked up.
  auto tool = target_tool(args);
  if (!tool) return std::unexpected(std::move(tool.error()));
  auto profile = app_profile(core);
  if (!profile) return std::unexpected(std::move(profile.error()));
  return Subject{*tool, std::move(*profile)};
}

std::string tool_id(connect::ToolId tool) { return std::string(connect::tool_id_name(tool)); }

std::string_view undo_mode_name(connect::UndoMode mode) {
  switch (mode) {
    case connect::UndoMode::Restored: return "Restored";
    case connect::UndoMode::RemovedEntry: return "RemovedEntry";
    // Leaves the switch for the shared return below, which also gives a value outside the
    // enumerators a name.
    case connect::UndoMode::Nothing: break;
  }
  return "Nothing";
}

}  // namespace

AppAnswer connect_status_op(AppCore& core, const Json& args) {
  return connect_tool_list(core, flag_arg(args, "check_claude"));
}

AppAnswer connect_op(AppCore& core, const Json& args) {
  auto s = subject(core, args);
  if (!s) return std::unexpected(std::move(s.error()));
  // Running this again is an ordinary success: the answer's `changed` and `created` tell what the
  // call did, and `backup` is null when the outcome carries none.
  auto outcome = connect::apply_connect(s->tool, s->profile, app_server_target(core));
  if (!outcome) return std::unexpected(connect::connect_error_message(outcome.error()));
  return Json{{"target", tool_id(s->tool)},
              {"file", path_text(outcome->file)},
              {"changed", outcome->changed},
              {"created", outcome->created},
              {"backup", outcome->backup ? Json(path_text(*outcome->backup)) : Json(nullptr)},
              {"after", std::string(connect::tool_follow_up(s->tool))}};
}

AppAnswer connect_preview_op(AppCore& core, const Json& args) {
  auto s = subject(core, args);
  if (!s) return std::unexpected(std::move(s.error()));
  // Takes the same tool, profile and server target as connect_op, so both work from the same
  // inputs.
  auto plan = connect::plan_connect(s->tool, s->profile, app_server_target(core));
  if (!plan) return std::unexpected(connect::connect_error_message(plan.error()));
  return Json{{"target", tool_id(s->tool)},
              {"file", path_text(plan->file)},
              {"changes", !plan->before || *plan->before != plan->after},
              {"diff", connect::plan_diff(*plan)}};
}

AppAnswer connect_test_op(AppCore& core, const Json& args) {
  auto s = subject(core, args);
  if (!s) return std::unexpected(std::move(s.error()));
  // The result has two layers: the outer one fails when the entry cannot be read, the inner one is
  // empty when there is no entry. Both must be checked before the double dereference below.
  auto entry = connect::read_entry(s->tool, s->profile);
  if (!entry) return std::unexpected(connect::connect_error_message(entry.error()));
  const std::string_view name = connect::tool_display_name(s->tool);
  if (!*entry) return std::unexpected(fmt::format("{} isn't connected yet; press Connect first.", name));
  connect::ServerTestResult result;
  // Exceptions are turned into error text here, so that a throwing test reaches the page as a
  // failed operation.
  try {
    result = connect::run_server_test(**entry, connect::kDefaultTestLimit);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Server test task failed: {}.", e.what()));
  } catch (...) {
    return std::unexpected(std::string("Server test task failed: unknown error."));
  }
  // Only a pass is published. A test that ran and failed is still a normal answer, with `pass`
  // false and the reason in `message`; the error path is kept for tests that could not be run.
  if (result.ok) {
    publish_activity(core, ping_event(core, name, "connect_test", fmt::format("{} tools reachable", result.tools)));
  }
  return Json{{"target", tool_id(s->tool)},
              {"pass", result.ok},
              {"tools", result.tools},
              {"message", result.detail},
              {"ms", result.total_ms}};
}

AppAnswer connect_undo_op(AppCore& core, const Json& args) {
  auto s = subject(core, args);
  if (!s) return std::unexpected(std::move(s.error()));
  // Unlike connecting, the undo is given the Library folder and no server target.
  auto outcome = connect::undo_connect(s->tool, s->profile, core.library);
  if (!outcome) return std::unexpected(connect::connect_error_message(outcome.error()));
  return Json{{"target", tool_id(s->tool)},
              {"file", path_text(outcome->file)},
              {"mode", std::string(undo_mode_name(outcome->mode))},
              {"pre_hash", outcome->pre_hash},
              {"post_hash", outcome->post_hash}};
}

}  // namespace ulvane
