/*
 * Turns errors and paths into text for people. Unreadable, NotInstalled and Safety put the path or
 * reason into a fixed sentence, while Other passes its text through unchanged, so its maker must
 * supply the full message.
 */
#include "connect/connect_error.hpp"

#include <fmt/format.h>

#include "core/base/json_text.hpp"

namespace ulvane::connect {

// Replaced bytes can't be recovered, so a path that isn't UTF-8 must not be reopened from this
// text.
std::string path_text(const std::filesystem::path& p) { return sanitize_utf8(p.native()); }

std::string connect_error_message(const ConnectError& e) {
  switch (e.kind) {
    case ConnectError::Kind::Unreadable:
      return fmt::format(
          "{} can't be read safely: {}. Nothing was written. Fix the file or paste the snippet below by hand.",
          path_text(e.path), e.text);
    case ConnectError::Kind::NotInstalled:
      return fmt::format(
          "{} isn't there and its folder doesn't exist, so the tool doesn't look installed. Nothing was written.",
          path_text(e.path));
    case ConnectError::Kind::Safety:
      return "Safety check failed, nothing was written: " + e.text;
    case ConnectError::Kind::Other:
      break;
  }
  return e.text;
}

}  // namespace ulvane::connect
