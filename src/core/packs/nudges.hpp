// The reply hints: after every successful tool call add_nudges gives the session's first call a
// compact brief (first_call_brief) and adds up to three short hints (brief the Idrel first, a
// workflow fits, another bot holds a task, the inbox fills up, hand off before you stop), within 59
// words. What it remembers lives in the Engine's session table under the caller's bot key. It writes
// no file and never fails: whatever cannot be read only leaves its hint out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_text.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {

struct Engine;
struct Caller;

inline constexpr std::string_view kFirstCallNote =
    "This is your first Ulvane call this session, so here is a compact brief. Call idrel_brief for the full one.";

// `args` are the call's hint arguments; `idrel` the reply's idrel text, else the Idrel the call named.
void add_nudges(Engine& engine, ToolId tool, const Json& args, const Caller& caller,
                const std::optional<std::string>& idrel, Json& reply);

// The workflow's title as a hint shows it: a leading "Workflow" and the run of " -:–—" after it
// dropped (unless nothing would be left), clipped to 40 characters.
std::string shown_workflow_name(std::string_view title);

// The hints a reply keeps, in order: at most three, each once, together at most 59 words (a hint that
// would pass that is skipped and a later shorter one may still fit).
std::vector<std::string> fitted_hints(const std::vector<std::string>& hints);

// Whether a bot record's frontmatter switches the first-call brief off ("0", "no", "off", "false").
bool first_call_brief_off(std::string_view record_text);

}  // namespace ulvane
