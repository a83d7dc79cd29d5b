// Who makes a call: the bot's name with secrets redacted, folded to one line ("Unknown bot" when
// empty), and an optional
// session of at most 80 characters. Every transport builds its Caller with these two functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ulvane {

struct Caller {
  std::string bot;
  std::optional<std::string> session;
  bool operator==(const Caller&) const = default;
};

Caller caller_new(std::string_view bot_name);
// The session replaced: trimmed; empty gives none; else clipped to 80 characters.
Caller with_session(Caller caller, std::string_view session);

}  // namespace ulvane
