// The release manifest: `version`, optional `notes` and `pub_date` (RFC 3339), and per platform
// ("linux-<arch>") the package's `url` and `signature`. Only a version that comes after ours is an
// update.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ulvane::update {

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes{};
  std::optional<std::string> date{};  // year-month-day of `pub_date` in its own offset
  std::string url{};
  std::string signature{};
};

// "linux-" + this build's machine name (x86_64, aarch64, ...).
std::string this_platform();

// The update the manifest offers over `current`, none when it is not newer, or the failure text.
std::expected<std::optional<UpdateInfo>, std::string> read_release_manifest(std::string_view body,
                                                                            std::string_view current,
                                                                            std::string_view platform);

// The date of an RFC 3339 date-time, or none when the text is not one.
std::optional<std::string> rfc3339_date(std::string_view text);

}  // namespace ulvane::update
