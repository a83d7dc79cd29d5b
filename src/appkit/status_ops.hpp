// The operations about the app itself: how it reaches its Library (library_status), the recent
// activity newest first, and a test ping into the feed. None reads arguments; none fails.
#pragma once

#include <string_view>

#include "appkit/activity_feed.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct AppCore;

// {events}: the ring copied under its lock, most recent first.
Json activity_answer(AppCore& core);
// Publishes a ping by the app and answers {ok: true}.
Json ping_orb(AppCore& core);

// A ping event of `bot` from `tool`, at the app's local time now, on no Idrel.
ActivityEvent ping_event(const AppCore& core, std::string_view bot, std::string_view tool, std::string_view detail);

}  // namespace ulvane
