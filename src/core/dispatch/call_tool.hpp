// call_tool: the one entry through which every transport runs a tool, on the writer thread with the
// Engine to itself. In order: the read-only Library refuses write tools (locked); the Idrel the call
// names is resolved and the bot's mode on it checked (refused); the arguments are read into the
// tool's input record ("Bad input for <tool>: <message>."); every text of a write tool's record is
// held to the secrets detector (refused); the handler runs; one activity event is
// recorded; a successful reply gets its hints. Failures before the handler record no event.
#pragma once

#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;
struct Caller;

// Whether a successful reply gets its hints. A resource read runs idrel_read without them and leaves
// the session's hint state alone: the client never sees that reply, so it must not use up the first
// call's brief.
enum class ReplyHints { add, none };

Result<Json> call_tool(Engine& engine, std::string_view tool, Json args, const Caller& caller,
                       ReplyHints hints = ReplyHints::add);

}  // namespace ulvane
