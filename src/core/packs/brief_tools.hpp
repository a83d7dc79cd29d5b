// The two read tools that hand an assistant one Idrel as a single text within a token budget:
// idrel_brief (the start of work: the brief, optional index hits for a focus topic, and the bot's work
// session on that Idrel, opened or resumed) and idrel_catch_up (a primer for a fresh chat, for a bot
// or for pasting). Neither writes a file; the brief changes only the Engine's session table, and only
// once everything that can fail has succeeded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;
struct Caller;
struct BriefIn;
struct CatchUpIn;

// A given budget clamped to 200..4000, else the tool's default.
std::size_t pack_budget(std::optional<std::uint64_t> max_tokens, std::size_t fallback);

// The session of this Idrel and bot slug, or a new one "S-<local %Y%m%d%H%M%S>-<counter>".
std::string open_brief_session(Engine& engine, std::string_view idrel_id, std::string_view bot_slug);

// {brief, idrel, inbox, max_tokens, ok, session_id, title, tokens, trimmed}
Result<Json> handle_idrel_brief(Engine& engine, const Caller& caller, const BriefIn& in);
// {idrel, max_tokens, ok, primer, tokens, trimmed}; `for` must be bot or paste (ASCII case, blanks
// around it ignored; absent or empty is bot).
Result<Json> handle_idrel_catch_up(Engine& engine, const CatchUpIn& in);

}  // namespace ulvane
