// The two doors of roll-ups. The tool idrel_compress lets a bot preview, propose summaries (stored as
// the Idrel's pending proposal; nothing in the Idrel changes) and expand; approving is refused with a
// sentence that sends the user to the app. The app's operations show, accept or discard the proposal
// and run the automatic roll-up over every Idrel. Writer thread only.
#pragma once

#include <string_view>

#include "core/base/caller.hpp"
#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

struct Engine;

Result<Json> handle_idrel_compress(Engine& engine, const Caller& caller, const CompressIn& in);

// {"idrel", "ok", "proposal"} and "stale" when one waits.
Result<Json> compress_proposal(Engine& engine, const Json& args);
// Rolls up with the waiting proposal when it still fits, then deletes it; apply_rollup's reply.
Result<Json> compress_accept(Engine& engine, std::string_view bot, const Json& args);
// {"discarded", "idrel", "ok"}; locked in a read-only process.
Result<Json> compress_discard(Engine& engine, const Json& args);
// Off: {"ok", "ran": false, "reason": "off"}. On: every Idrel without a waiting proposal rolled up
// with the automatic fallback; {"failed": [{"error", "idrel"}], "ok", "ran": true, "rolled": [...]}.
// A failing Idrel is listed and the run goes on; `locked` ends it.
Result<Json> compress_auto_tick(Engine& engine, std::string_view bot);

}  // namespace ulvane
