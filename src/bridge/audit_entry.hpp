// One line of the remote audit log: when, from where, with which token, which method and tool on
// which Idrel, with what outcome and how fast. Members in the order of the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ulvane {

enum class AuditSource { loopback, relay };

struct AuditEntry {
  std::string at;  // local "%Y-%m-%d %H:%M:%S" when handling began
  AuditSource source = AuditSource::loopback;
  std::optional<std::string> token_id;
  std::optional<std::string> device;
  std::string method;
  std::optional<std::string> tool;
  std::optional<std::string> idrel;
  std::uint16_t status = 200;
  std::uint64_t ms = 0;

  bool operator==(const AuditEntry&) const = default;
};

// A draft at the local time now: empty method, no token, tool or Idrel, status 200, 0 ms.
AuditEntry new_audit_entry(AuditSource source);

// The entry as one compact JSON object and a line feed.
std::string audit_line(const AuditEntry& entry);

}  // namespace ulvane
