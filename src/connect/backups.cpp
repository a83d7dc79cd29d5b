/*
 * Keeps dated copies of a configuration file beside it, finds them again and thins them out. The
 * file name is the whole record of a backup: the listing runs the folder's entries through
 * parse_backup_name and sorts them by what it yields. Pruning deletes from the front of that list,
 * and make_backup scans it for the next counter of the current second. A new copy is read back and
 * compared before its path is returned.
 */
#include "connect/backups.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>

#include <sys/types.h>

#include "connect/config_file.hpp"
#include "platform/file_read.hpp"
#include "platform/new_file.hpp"

namespace ulvane::connect {

namespace {

constexpr std::string_view kInfix = ".ulvane-backup-";
constexpr std::size_t kStampSize = 15;
constexpr std::uint32_t kMaxCounters = 1000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the first 15 characters unchecked, so the caller must test the length first. Shape alone
// counts: 99999999-999999 passes although it is no date.
bool stamp_shape(std::string_view s) {
  for (std::size_t i = 0; i < kStampSize; ++i) {
    if (i == 8 ? s[i] != '-' : !is_digit(s[i])) return false;
  }
  return true;
}

std::string file_name_text(const fs::path& config) { return path_text(config.filename()); }

struct Listed {
  fs::path path;
  BackupName name;
};

// An unreadable folder, or a config path without a folder part, gives an empty list rather than an
// error.
std::vector<Listed> listed_backups(const fs::path& config) {
  std::vector<Listed> out;
  if (!config.has_parent_path()) return out;
  const std::string file_name = file_name_text(config);
  std::error_code ec;
  fs::directory_iterator it(config.parent_path(), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    auto name = parse_backup_name(path_text(p.filename()), file_name);
    if (!name) continue;
    std::error_code sec;
    // Links are followed, so a link to a regular file is listed and a folder with a fitting name
    // is not.
    if (!fs::is_regular_file(p, sec) || sec) continue;
    out.push_back({p, std::move(*name)});
  }
  // Stamps have a fixed width, so text order is time order. Counters compare as numbers, which
  // puts -10 after -9. The path settles ties such as -2 and -02, which parse to the same counter.
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) {
    return std::tie(a.name.stamp, a.name.counter, a.path) < std::tie(b.name.stamp, b.name.counter, b.path);
  });
  return out;
}

}  // namespace

// For the file a.json, "a.json.ulvane-backup-20260302-140307-2" gives that stamp and counter 2;
// without the "-2" the counter is 1.
std::optional<BackupName> parse_backup_name(std::string_view name, std::string_view file_name) {
  if (!name.starts_with(file_name)) return std::nullopt;
  name.remove_prefix(file_name.size());
  if (!name.starts_with(kInfix)) return std::nullopt;
  const std::string_view rest = name.substr(kInfix.size());
  if (rest.size() < kStampSize || !stamp_shape(rest)) return std::nullopt;
  BackupName out{std::string(rest.substr(0, kStampSize)), 1};
  if (rest.size() == kStampSize) return out;
  if (rest[kStampSize] != '-') return std::nullopt;
  std::string_view digits = rest.substr(kStampSize + 1);
  // std::from_chars takes no plus sign, so one is dropped here and "-+2" reads as 2.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  std::uint32_t counter = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), counter);
  // A number too large for 32 bits is refused, and so are 0 and 1, since the first backup of a
  // second has no suffix.
  if (r.ec != std::errc() || counter < 2) return std::nullopt;
  out.counter = counter;
  return out;
}

std::vector<fs::path> list_backups(const fs::path& config) {
  std::vector<fs::path> out;
  for (Listed& l : listed_backups(config)) out.push_back(std::move(l.path));
  return out;
}

std::vector<fs::path> prune_backups(const fs::path& config) {
  const std::vector<fs::path> all = list_backups(config);
  std::vector<fs::path> deleted;
  if (all.size() <= kBackupsKept) return deleted;
  // With five backups and three kept, i takes 0 and 1, the two oldest.
  for (std::size_t i = 0; i + kBackupsKept < all.size(); ++i) {
    std::error_code ec;
    // A file that was already gone makes remove return false without an error, so it isn't
    // reported as deleted.
    if (fs::remove(all[i], ec) && !ec) deleted.push_back(all[i]);
  }
  return deleted;
}

std::expected<fs::path, ConnectError> make_backup(const fs::path& config, std::string_view old_bytes,
                                                  const Clock& clock) {
  const std::string stamp = format_date_time(clock.now(), "%Y%m%d-%H%M%S");
  std::uint32_t first = 1;
  for (const Listed& l : listed_backups(config)) {
    // The largest counter is passed over because adding 1 would wrap to 0.
    if (l.name.stamp == stamp && l.name.counter < std::numeric_limits<std::uint32_t>::max()) {
      // Counting goes on from the highest, not into a gap: with -2 and -5 present the next is -6,
      // so the new copy sorts as the newest of its second.
      first = std::max(first, l.name.counter + 1);
    }
  }
  // The copy is as private as the file it keeps.
  std::error_code sec;
  const fs::file_status st = fs::status(config, sec);
  const mode_t mode = sec ? 0600 : static_cast<mode_t>(st.permissions()) & 07777;
  const std::string base = file_name_text(config) + std::string(kInfix) + stamp;
  // The second condition ends the loop when first + n wraps around.
  for (std::uint32_t n = 0; n < kMaxCounters && first + n >= first; ++n) {
    const std::uint32_t counter = first + n;
    const fs::path backup = config.parent_path() / (counter == 1 ? base : base + "-" + std::to_string(counter));
    auto made = platform::create_new_file(backup, old_bytes, mode);
    if (!made) {
      // The name can be taken by something the listing left out, such as a folder, or by a file
      // made since; the next counter is tried.
      if (made.error().exists) continue;
      return std::unexpected(connect_disk_error(made.error().code));
    }
    auto back = platform::read_file_bytes(backup);
    if (!back) return std::unexpected(connect_disk_error(back.error().text));
    if (*back != old_bytes) {
      return std::unexpected(ConnectError::other("Backup " + path_text(backup) + " didn't read back the same."));
    }
    return backup;
  }
  return std::unexpected(ConnectError::other("Too many backups in one second."));
}

// Compares the folders as written, without resolving links or "..", and doesn't ask whether the
// backup exists.
bool is_backup_of(const fs::path& backup, const fs::path& config) {
  return backup.parent_path() == config.parent_path() &&
         parse_backup_name(path_text(backup.filename()), file_name_text(config)).has_value();
}

}  // namespace ulvane::connect
