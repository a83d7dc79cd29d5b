// The core's file write: atomic_write replaces a file so that a reader never sees it half-written and
// a crash leaves the old or the new content; every failure is an internal CoreError with the
// disk-error text.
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

}  // namespace ulvane
