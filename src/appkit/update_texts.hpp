// The words a user sees when an update check, download or install fails, and the check of an update
// address given in ULVANE_UPDATE_URL. Pure functions: the updater's error texts are matched by
// keyword, case-blind for A to Z only.
#pragma once

#include <string>
#include <string_view>
#include <optional>
#include <variant>

namespace ulvane {

struct UpdateErrorText {
  std::string phase;     // "unavailable", "offline" or "error"
  std::string sentence;  // what the user reads
  bool operator==(const UpdateErrorText&) const = default;
};

// The phase and sentence of a failed update check.
UpdateErrorText update_error_text(std::string_view error);

// The sentence of a failure in `context`: "check" for a check; any other word ("download",
// "install") for fetching or installing a package.
std::string classify_update_error(std::string_view error, std::string_view context);

// What an override of the update address gives: no address (use the built-in one), the address to
// use, or why the value cannot be used.
struct NoUpdateUrl {
  bool operator==(const NoUpdateUrl&) const = default;
};
struct UpdateUrl {
  std::string url;
  bool operator==(const UpdateUrl&) const = default;
};
struct UpdateUrlRefused {
  std::string reason;
  bool operator==(const UpdateUrlRefused&) const = default;
};
using UpdateUrlCheck = std::variant<NoUpdateUrl, UpdateUrl, UpdateUrlRefused>;

UpdateUrlCheck check_update_url(const std::optional<std::string>& value);

}  // namespace ulvane
