// The core's file write and lock probe. atomic_write replaces a file so that a reader never sees it
// half-written and a crash leaves the old or the new content; every failure is an internal CoreError
// with the disk-error text. probe_lock asks whether another handle holds a Library's lock.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.hpp"
#include "platform/atomic_file.hpp"

namespace ulvane {

using platform::FileAccess;

// Writes `content` byte for byte to the full path `target`, creating missing parent folders. An
// existing target keeps its permission bits (FileAccess::keep) or becomes 0600 (owner_only).
Status atomic_write(const std::filesystem::path& target, std::string_view content,
                    FileAccess access = FileAccess::keep);

// True when `<library>/.ulvane/lock` is free or cannot be examined; false while any other open file,
// in this process or another, holds it. A true answer can be stale at once: it only probes.
bool probe_lock(const std::filesystem::path& library);

}  // namespace ulvane
