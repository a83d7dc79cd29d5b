/*
 * Formats the lock file's holder line and parses it back strictly, so that a process is looked up
 * only for a well-formed, positive id.
 */
#include "core/access/lock_holder.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/formats/library_layout.hpp"
#include "platform/file_read.hpp"
#include "platform/process.hpp"

namespace ulvane {

std::string lock_holder_line(pid_t pid) { return fmt::format("pid {}\n", pid); }

std::optional<pid_t> lock_holder_pid(const std::filesystem::path& library) {
  auto bytes = platform::read_file_bytes(lock_file(library));
  if (!bytes) return std::nullopt;
  std::string_view text = *bytes;
  if (!text.starts_with("pid ")) return std::nullopt;
  text.remove_prefix(4);
  if (text.ends_with('\n')) text.remove_suffix(1);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The number must fill the rest of the text: "pid 42" with or without its line feed gives 42,
  // while "pid 42x", "pid 0" and an id too large for pid_t give none.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || pid <= 0) return std::nullopt;
  return pid;
}

bool lock_holder_running(const std::filesystem::path& library) {
  auto pid = lock_holder_pid(library);
  return pid && platform::process_exists(*pid);
}

}  // namespace ulvane
