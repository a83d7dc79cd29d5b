// The catch-up primer for a fresh chat: one line each for what the Idrel is, its rules, where things
// stand, what comes next, recent decisions, open tasks, key places and workflows, then a closing request
// that depends on the audience (a bot that can call idrel_handoff, or a person pasting it into a chat).
// fit_catch_up fits it to a token budget with its own precedence list, one cut per render; the title,
// date, rules and the closing request are never cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/packs/brief_pack.hpp"

namespace ulvane {

enum class CatchUpAudience { bot, paste };

// The block a chat bot fills in for the person to file: the paste catch-up's closing asks for it, and so
// does the chat setup prompt. No final line end.
inline constexpr std::string_view kUlvanePackTemplate =
    "### ULVANE PACK\n"
    "Idrel: <project name>\n"
    "State: <3-6 sentences on where things stand>\n"
    "Decisions:\n"
    "- <decision> | why: <reason>\n"
    "Tasks:\n"
    "- [ ] <next action>\n"
    "Workflows:\n"
    "- <name>: <steps, one line each>\n"
    "Log:\n"
    "- <what happened, one line each>\n"
    "Questions:\n"
    "- <open question>\n"
    "Leave out passwords, API keys and personal details.";

// The text's lines trimmed, stripped of leading "- " repeats and then "* " repeats, trimmed again,
// empty ones dropped, joined with " · ".
std::string dot_join_lines(std::string_view text);
// Each task's line without its leading "- [ ] " repeats.
std::vector<std::string> task_texts(const std::vector<BriefTask>& tasks);

std::string render_catch_up(const BriefPack& pack, CatchUpAudience audience);
FittedPack fit_catch_up(BriefPack pack, CatchUpAudience audience, std::size_t budget);

}  // namespace ulvane
