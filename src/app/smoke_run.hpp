// The smoke run: the first page that reports its first paint (`ui_ready`) ends the run with a short
// report on standard output (and in the --smoke-out file), exit 0 when it showed tiles, else 3. A
// thread ends a run that nobody reports in with 4; when the main loop is blocked and cannot take
// that exit in time, the thread ends the process itself.
#pragma once

#include <chrono>
#include <string>

#include "app/command_router.hpp"

namespace ulvane::app {

inline constexpr int kSmokeNoTiles = 3;
inline constexpr int kSmokeTimedOut = 4;

// Pretty JSON of demo, library, mode (from the status, null when missing), ms_to_ready, ok, tab, tiles.
std::string smoke_report_text(const Json& status, std::chrono::milliseconds to_ready, std::uint32_t tiles,
                              const std::string& tab);

CommandAnswer ui_ready_command(Shell& shell, const CommandArgs& args, std::string_view window);

// Releases the app's services, then ends the program with `code` through the main loop. The task
// holds its own handle of the app core, which stays alive until the release is done.
void quit_with_code(Shell& shell, std::shared_ptr<AppCore> app, int code);

// Starts the unnamed detached thread of a smoke run; false when it cannot start.
bool start_smoke_timeout(Shell& shell);

}  // namespace ulvane::app
