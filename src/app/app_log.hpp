// The desktop program's one log: "[<unix s>.<ms>] <text>" to standard error after "ulvane-app: ",
// and appended to ulvane-app.log beside ui-state.json. The file is opened per line and deleted
// before a line once it is larger than 1,000,000 bytes, so it never grows far past that and no
// handle stays open. Each line goes out in one write, so the lines of several threads never mix.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace ulvane::app {

inline constexpr std::uintmax_t kLogTrimBytes = 1'000'000;

// Set once at start-up, before the first line; until then lines go to standard error only.
void set_log_path(std::filesystem::path path);
// ulvane-app.log beside the UI state file.
std::filesystem::path log_path_for(const std::filesystem::path& ui_state_file);

// "[1765650123.045] text\n"; a time before 1970 reads as 0.000.
std::string log_line_text(std::chrono::system_clock::time_point at, std::string_view text);

// Callable from any thread; never fails.
void log_line(std::string_view text);

}  // namespace ulvane::app
