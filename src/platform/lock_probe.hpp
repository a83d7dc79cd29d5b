// Asks, without keeping it, whether a lock file is free. Locks are flock() locks, which belong to the
// open file: a probe from the holder's own process opens the file anew and so sees the lock as taken,
// and closing the probe's descriptor never drops the holder's lock (classic fcntl locks get both wrong).
#pragma once

#include <filesystem>

namespace ulvane::platform {

// True when the file cannot be opened (for example it does not exist) or its exclusive lock could be
// taken at once (it is released again before returning); false when the lock is held elsewhere or the
// lock call fails.
bool probe_file_lock(const std::filesystem::path& lock_file);

}  // namespace ulvane::platform
