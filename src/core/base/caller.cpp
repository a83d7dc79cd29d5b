#include "core/base/caller.hpp"

#include "core/base/secrets.hpp"
#include "core/base/text.hpp"

namespace ulvane {

Caller caller_new(std::string_view bot_name) {
  Caller c;
  // The name goes into the bot's record and its file name, the Idrel's bots list, log lines and the
  // history's author: a secret in it is redacted here, once, and the session goes on. Scrubbed
  // before the name is folded, while an assignment still has its line start.
  c.bot = one_line(scrub_secrets(bot_name, false).text);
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
