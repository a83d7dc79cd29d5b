// Closing descriptors off the caller's thread. The last close of a file that was renamed over or
// deleted frees its storage, and on some file systems (a mount with online discard) that waits for
// the disk: a writer hands those closes here and goes on with its next job.
#pragma once

#include "platform/owned_fd.hpp"

namespace ulvane::platform {

// Closes `fd` soon, on a thread of this process's own (started by the first call); when that thread
// cannot be started, closes it at once.
void close_in_background(OwnedFd fd);

}  // namespace ulvane::platform
