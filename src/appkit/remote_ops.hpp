// The Connect > Remote page's operations on remote access: its state, on and off, the pause switch,
// a new relay address for this PC, and the texts for setting up a remote bot. The settings change
// through the token store (on disk before the answer); the running endpoint and relay link through
// remote_control, whose locks these operations never hold across another call.
#pragma once

#include "appkit/library_calls.hpp"

namespace ulvane {

// The remote status record.
AppAnswer remote_status_op(AppCore& core);
// `on` a flag: stored, then started or stopped; the status. A local address that cannot be opened
// is no failure (its reason is the status's local_error).
AppAnswer remote_enable_op(AppCore& core, const Json& args);
// `paused` a switch that is on unless a JSON false; stored; the status.
AppAnswer remote_pause_op(AppCore& core, const Json& args);
// `confirm` a flag; the status with `rotated`.
AppAnswer remote_rotate_device_op(AppCore& core, const Json& args);
// {connector, direct, has_url, placeholder} for a token still to be made with these settings.
AppAnswer bot_snippets_op(AppCore& core, const Json& args);

}  // namespace ulvane
