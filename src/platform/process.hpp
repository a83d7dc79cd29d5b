// Facts and channels of the running process: its id, and its standard error, where the programs'
// notes go as whole lines.
#pragma once

#include <string_view>

#include <sys/types.h>

namespace ulvane::platform {

pid_t current_process_id();

// True while a process with this id exists (also one of another user, which this one may not signal).
// Ids are reused, so a true answer says only that some process has the id.
bool process_exists(pid_t pid);

// Writes `text` to standard error in one call, so notes from several threads never interleave
// inside a line. A failed write is ignored: there is nowhere left to report it.
void write_to_stderr(std::string_view text);
// The same for standard output, written whole (a pipe may take it in parts).
void write_to_stdout(std::string_view text);

// Flushes the C streams and ends the process with `code` at once: no destructors, no exit handlers,
// so threads that never end cannot meet freed state on the way out.
[[noreturn]] void end_process_now(int code);

// Lets the allocator keep freed blocks of up to a few MB for reuse instead of giving every one back
// to the system. A large request (a long query echoed in its reply, a write to a large file) then
// costs one pass over warm memory rather than fresh pages faulted in on each copy. Call once, before
// any thread starts.
void keep_freed_memory_for_reuse();

}  // namespace ulvane::platform
