// Starting the desktop program at login: the XDG autostart entry <config>/autostart/ulvane.desktop,
// <config> being $XDG_CONFIG_HOME, else ~/.config. The entry runs the program by its full path,
// quoted as the Desktop Entry format asks. It is on when the file exists and does not say
// Hidden=true. The file is written atomically; removing a missing one succeeds.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace ulvane::platform {

inline constexpr std::string_view kAutostartFailed = "Couldn't change the startup setting.";

// None when neither XDG_CONFIG_HOME nor HOME is set.
std::optional<std::filesystem::path> autostart_file(const EnvLookup& env = environment_variable);

// The Exec= value for a program path: the path in double quotes with `"`, `` ` ``, `$` and `\`
// escaped, `%` doubled, then the string escapes of the format (`\` written `\\`).
std::string desktop_exec_value(std::string_view program);

// The whole entry for `program`; none when the path holds a line break or another control character.
std::optional<std::string> autostart_entry(std::string_view program);

bool autostart_enabled(const std::optional<std::filesystem::path>& file);

// On: the entry for `program` written over the file; off: the file removed. kAutostartFailed when
// the place, the path or the write fails.
std::expected<void, std::string> set_autostart(bool on, const std::optional<std::filesystem::path>& file,
                                               const std::optional<std::filesystem::path>& program);

}  // namespace ulvane::platform
