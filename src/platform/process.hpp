// Facts and channels of the running process: its id, and its standard error, where the programs'
// notes go as whole lines.
#pragma once

#include <string_view>

#include <sys/types.h>

namespace ulvane::platform {

pid_t current_process_id();

// Writes `text` to standard error in one call, so notes from several threads never interleave
// inside a line. A failed write is ignored: there is nowhere left to report it.
void write_to_stderr(std::string_view text);

}  // namespace ulvane::platform
