// idrel_handoff: a bot stopping work on an Idrel says where things stand. One guarded write replaces
// the bodies of "## Current state" and "## Next up" in idrel.md (stamping updated/updated_by), gives
// up every claim the bot holds in tasks.md (run out or not, listed in board order as `released`),
// clears other bots' run-out claims, and logs "Handoff: <summary, cut to 200 characters>". Only once
// that write has succeeded are the bot's work sessions on the Idrel (and the one `session_id` names)
// closed. Checks, in order: the summary untrimmed (cap, secrets), each collapsed next step, the empty
// summary, then idrel.md; nothing is written on any failure.
#pragma once

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;
struct Caller;
struct HandoffIn;

Result<Json> handle_idrel_handoff(Engine& engine, const Caller& caller, const HandoffIn& in);

}  // namespace ulvane
