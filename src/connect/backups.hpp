// Backups of a configuration file's old bytes, beside it: "<file name>.ulvane-backup-<YYYYMMDD-HHMMSS>"
// and "-2", "-3" ... for further backups in the same second. A backup has the file's permission bits,
// is created new (never through a link or over another file) and is on the disk before it is used;
// the newest 3 are kept.
#pragma once

#include <expected>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/connect_error.hpp"
#include "core/base/clock.hpp"

namespace ulvane::connect {

namespace fs = std::filesystem;

inline constexpr std::size_t kBackupsKept = 3;

struct BackupName {
  std::string stamp;          // "20260302-140307"
  std::uint32_t counter = 1;  // 1 for a name without counter
  bool operator==(const BackupName&) const = default;
};

std::optional<BackupName> parse_backup_name(std::string_view name, std::string_view file_name);

// Oldest first: by stamp, then counter, then path.
std::vector<fs::path> list_backups(const fs::path& config);
// Deletes all but the newest 3; returns what it deleted, oldest first. A failed deletion is skipped.
std::vector<fs::path> prune_backups(const fs::path& config);
std::expected<fs::path, ConnectError> make_backup(const fs::path& config, std::string_view old_bytes,
                                                  const Clock& clock);

// A recorded backup path that undo may restore for `config`: in the file's own folder, with a name
// that parse_backup_name accepts for that file.
bool is_backup_of(const fs::path& backup, const fs::path& config);

}  // namespace ulvane::connect
