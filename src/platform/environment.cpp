/*
 * Wraps getenv and the /proc/self/exe link so that a missing value is an empty optional, not a
 * null pointer or an exception.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <system_error>

namespace ulvane::platform {

std::optional<std::string> environment_variable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  // Copied, since a later setenv may invalidate what getenv returned.
  return std::string(v);
}

std::optional<std::filesystem::path> running_program_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace ulvane::platform
