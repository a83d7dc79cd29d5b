/*
 * Formats a log line once and sends the same text to standard error and, when a path is set, to a
 * file. set_log_path publishes the path through an atomic flag, which log_line checks before it
 * touches the path.
 */
#include "app/app_log.hpp"

#include <fmt/format.h>

#include <atomic>
#include <system_error>

#include "platform/append_file.hpp"
#include "platform/process.hpp"

namespace ulvane::app {

namespace {
// Written once before any other thread logs; read without a lock afterwards.
std::filesystem::path g_log_path;
std::atomic<bool> g_log_path_set{false};
}  // namespace

void set_log_path(std::filesystem::path path) {
  g_log_path = std::move(path);
  // Released after the path is assigned, so a thread that acquires true also sees the whole path.
  g_log_path_set.store(true, std::memory_order_release);
}

std::filesystem::path log_path_for(const std::filesystem::path& ui_state_file) {
  return ui_state_file.parent_path() / "ulvane-app.log";
}

std::string log_line_text(std::chrono::system_clock::time_point at, std::string_view text) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  if (ms < 0) ms = 0;
  return fmt::format("[{}.{:03}] {}\n", ms / 1000, ms % 1000, text);
}

void log_line(std::string_view text) {
  std::string line = log_line_text(std::chrono::system_clock::now(), text);
  platform::write_to_stderr("ulvane-app: " + line);
  if (!g_log_path_set.load(std::memory_order_acquire)) return;
  std::error_code ec;
  auto size = std::filesystem::file_size(g_log_path, ec);
  // A file that isn't there yet gives an error in ec and skips the removal; the append follows
  // either way.
  if (!ec && size > kLogTrimBytes) std::filesystem::remove(g_log_path, ec);
  (void)platform::append_to_file(g_log_path, line);
}

}  // namespace ulvane::app
