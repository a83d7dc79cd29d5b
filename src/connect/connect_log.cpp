/*
 * Appends change records to a library's log and answers questions about them. Reading is lenient:
 * lines that don't parse are skipped, and members that are absent or of the wrong type simply
 * don't match. Lookups go by the recorded file path and action, either for the latest record of a
 * file or for a hash anywhere in its history.
 */
#include "connect/connect_log.hpp"

#include <fstream>

#include "connect/config_file.hpp"
#include "core/formats/library_layout.hpp"
#include "platform/append_file.hpp"
#include "platform/file_read.hpp"

namespace ulvane::connect {

namespace {

// A missing member or one that isn't a string becomes empty text, so comparing it with an action
// name is false and nothing throws.
std::string member_string(const Json& record, const char* key) {
  if (!record.is_object()) return {};
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A log whose last line was cut short (a crash, a full disk) must not swallow the next record.
bool ends_mid_line(const fs::path& log) {
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  if (ec || size == 0) return false;
  std::ifstream in(log, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(size - 1));
  // If the log can't be opened, get returns end-of-file and this is true; the extra line feed then
  // costs at most a blank line, which the reader skips.
  return in.get() != '\n';
}

bool for_file(const Json& record, const fs::path& config) {
  return record.is_object() && record.contains("file") && same_path(record["file"], config);
}

}  // namespace

std::expected<void, ConnectError> append_connect_log(const fs::path& library, Json record, const Clock& clock) {
  record["at"] = rfc3339(clock.now());
  std::error_code ec;
  fs::create_directories(state_dir(library), ec);
  if (ec) return std::unexpected(connect_disk_error(ec));
  const fs::path log = connect_log_path(library);
  // The closing line feed and the record go out in one append, so the cut line stays a line of its
  // own and the record starts cleanly.
  std::string line = ends_mid_line(log) ? "\n" : "";
  line += json_compact(record);
  line += '\n';
  auto appended = platform::append_to_file(log, line, platform::AppendMode::shared, true);
  if (!appended) return std::unexpected(connect_disk_error(appended.error()));
  return {};
}

std::vector<Json> read_connect_log(const fs::path& library) {
  std::vector<Json> out;
  auto bytes = platform::read_file_bytes(connect_log_path(library));
  // One invalid byte anywhere makes the whole log read as empty.
  if (!bytes || !is_valid_utf8(*bytes)) return out;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    // Without a line feed, substr takes all that is left, so an unfinished last line is tried as
    // well.
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto v = parse_json(line)) out.push_back(std::move(*v));
  }
  return out;
}

std::optional<Json> last_connect_record(const fs::path& library, const fs::path& config) {
  const std::vector<Json> records = read_connect_log(library);
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    // The newest record for this file decides. If it isn't a connect the answer is none, even when
    // older connects exist.
    if (!for_file(*it, config)) continue;
    if (member_string(*it, "action") == "connect") return *it;
    return std::nullopt;
  }
  return std::nullopt;
}

// Searches all the records, not just the latest, so content left by an earlier connect is
// recognised too.
bool produced_by_connect(const std::vector<Json>& records, const fs::path& config, std::string_view hash) {
  for (const Json& r : records) {
    if (for_file(r, config) && member_string(r, "action") == "connect" && r.contains("post_hash") &&
        r["post_hash"].is_string() && r["post_hash"].get_ref<const std::string&>() == hash) {
      return true;
    }
  }
  return false;
}

}  // namespace ulvane::connect
