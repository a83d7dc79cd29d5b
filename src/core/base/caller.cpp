#include "core/base/caller.hpp"

#include "core/base/text.hpp"

namespace ulvane {

Caller caller_new(std::string_view bot_name) {
  Caller c;
  c.bot = one_line(bot_name);
  if (c.bot.empty()) c.bot = "Unknown bot";
  return c;
}

Caller with_session(Caller caller, std::string_view session) {
  std::string_view t = trim_white_space(session);
  if (t.empty()) {
    caller.session.reset();
  } else {
    caller.session = clip_chars(t, 80);
  }
  return caller;
}

}  // namespace ulvane
