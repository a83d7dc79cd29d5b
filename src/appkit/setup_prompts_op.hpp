// The `setup_prompts` operation: every text a user copies into an AI tool, gathered in one answer for
// one Idrel (the given one, else the first the Library lists): a setup prompt per local agent, the
// custom-connector prompt for a cloud bot (only while remote access is on with a public address,
// for the newest unrevoked token), and the catch-up prompt for a plain chat. Reads only.
#pragma once

#include "appkit/library_calls.hpp"

namespace ulvane {

// {agent, chat, idrel, url}; fails only with the catch-up's error text.
AppAnswer setup_prompts_op(AppCore& core, const Json& args);

}  // namespace ulvane
