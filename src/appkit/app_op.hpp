// The operations the app's pages run through the command `ulvane`, one enumerator each, in the order
// of the operation table (app_command.cpp), which a static_assert keeps in step with this list.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ulvane {

enum class AppOp : std::uint8_t {
  // Tool calls.
  brief, focus, recall, search, catch_up, history, tasks, read_file, task_add, task_complete, idrel_create,
  // Administration commands.
  files, inbox, undo, save_file, rules_review, styles, settings, compress_settings, set_style, set_settings,
  set_compress_settings, compress_expand, compress_preview, compress_proposal, compress_accept, compress_discard,
  compress_run, compress_rolls,
  // Views.
  idrels, decisions, log, workflows,
  // The app itself.
  status, activity, ping_orb,
  // AI tool connections.
  connect_status, connect, connect_preview, connect_test, connect_undo,
  // Remote access, tokens and bots.
  remote_status, remote_enable, remote_pause, remote_rotate_device, token_create, token_update, token_revoke,
  token_rotate, bot_list, bot_snippets,
  // Setup texts.
  setup_prompts,
  // Features not built yet.
  backup_now, link_folder, import_project,
};

inline constexpr std::size_t kAppOpCount = static_cast<std::size_t>(AppOp::import_project) + 1;
static_assert(kAppOpCount == 55);

}  // namespace ulvane
