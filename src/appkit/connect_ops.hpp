// The Connect page's operations on the app's profile and server target (connection_overview): the
// tool list, a preview of the edit a connect makes, the connect itself, the server test of what a
// tool's entry starts, and the undo of the last connect. Each blocks its caller; connect_test runs
// the test (up to 20 s) on the calling thread, which is never the shell's main thread.
#pragma once

#include "appkit/library_calls.hpp"

namespace ulvane {

// {home, profile, tools}; `check_claude` a flag.
AppAnswer connect_status_op(AppCore& core, const Json& args);
// {after, backup, changed, created, file, target}.
AppAnswer connect_op(AppCore& core, const Json& args);
// {changes, diff, file, target}; writes nothing.
AppAnswer connect_preview_op(AppCore& core, const Json& args);
// {message, ms, pass, target, tools}; a pass is published as a ping by the tool's display name.
AppAnswer connect_test_op(AppCore& core, const Json& args);
// {file, mode, post_hash, pre_hash, target}.
AppAnswer connect_undo_op(AppCore& core, const Json& args);

}  // namespace ulvane
