// The process's environment and where its own program file lies. Lookups go through an EnvLookup, so a
// program's logic can be handed a made-up environment in its tests.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ulvane::platform {

// Reads an environment variable: nothing when it is not set (an empty value is a value).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

std::optional<std::string> environment_variable(const char* name);

// The full path of the running program as the system reports it (/proc/self/exe), or none.
std::optional<std::filesystem::path> running_program_path();

}  // namespace ulvane::platform
