// A waiting exclusive lock on a whole lock file, for edits that several processes make in turn: the
// caller blocks, without a time limit, until every other holder has let go. The lock is flock()'s
// (it belongs to the open file, so a second open in this process waits like another process would);
// closing the LockFile releases it.
#pragma once

#include <system_error>

#include "platform/library_lock.hpp"

namespace ulvane::platform {

// Waits for the exclusive lock on `f` (opened with open_lock_file); interrupted waits resume.
std::error_code lock_exclusive_waiting(LockFile& f);
// Releases the lock and keeps the file open.
std::error_code unlock(LockFile& f);

}  // namespace ulvane::platform
