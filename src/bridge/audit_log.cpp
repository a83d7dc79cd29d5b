/*
 * Completes an audit entry from the response and start time, appends it to the log under a
 * process-wide mutex, then tells the listener.
 */
#include "bridge/audit_log.hpp"

#include <mutex>
#include <system_error>

#include "core/formats/library_layout.hpp"
#include "platform/append_file.hpp"

namespace ulvane {

namespace {

std::mutex& audit_mutex() {
  static std::mutex m;
  return m;
}

void write_line(const std::filesystem::path& library, const std::string& line) {
  const std::filesystem::path log = remote_audit_path(library);
  std::lock_guard<std::mutex> guard(audit_mutex());
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(log, ec);
  // A missing log sets ec and skips the rotation. A file of exactly 2097152 bytes stays; one byte
  // more moves it, replacing the earlier previous log.
  if (!ec && size > kAuditRotateBytes) std::filesystem::rename(log, remote_audit_previous_path(library), ec);
  // The folder is not created: a Library without its state folder keeps no log.
  (void)platform::append_to_file(log, line, platform::AppendMode::owner_only);
}

}  // namespace

BridgeResponse append_audit(BridgeState& state, std::chrono::steady_clock::time_point start, AuditEntry entry,
                            BridgeResponse response) {
  // A refused tool call sent as 200 with audit status 403 is logged as 403.
  entry.status = response.audit_status.value_or(response.status);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  entry.ms = elapsed.count() > 0
                 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())
                 : 0;
  // Over the limit, a 401 skips the callback as well as the line.
  if (entry.status == 401 && !rate_limit_hit(state.rate_table, kNoValidTokenKey, kAudit401PerWindow)) return response;
  write_line(state.library_dir, audit_line(entry));
  if (state.on_remote_access) state.on_remote_access(entry);
  return response;
}

}  // namespace ulvane
