// Undo of a connect. When the file is exactly what the last connect left, the old state comes back
// whole: a file the connect created is deleted, or the connect's backup is restored. Otherwise (edited
// since, or no connect known) only the `ulvane` entry is removed, with the same safety check and
// backup as a connect. A backup named in the log is restored only when it lies beside the file and
// carries that file's backup name: the log may sit in a synced Library and must not choose what
// lands in a configuration file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "connect/ai_tools.hpp"
#include "connect/connect_error.hpp"
#include "connect/connect_hooks.hpp"

namespace ulvane::connect {

enum class UndoMode { Restored, RemovedEntry, Nothing };

struct UndoOutcome {
  fs::path file;
  std::string pre_hash;
  std::string post_hash;
  std::optional<fs::path> backup;
  UndoMode mode = UndoMode::Nothing;
};

std::expected<UndoOutcome, ConnectError> undo_connect(ToolId tool, const Profile& profile, const fs::path& library,
                                                      const ConnectHooks& hooks = {});

// After a restore of content that a connect had written: take its entry out too. None when there was
// nothing to take out (or the file moved on meanwhile); else the new content hash.
std::expected<std::optional<std::string>, ConnectError> remove_entry_after_restore(
    ToolId tool, const fs::path& file, const fs::path& library, const std::string& restored, const ConnectHooks& hooks = {});

}  // namespace ulvane::connect
