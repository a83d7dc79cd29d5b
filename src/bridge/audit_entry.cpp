/*
 * Starts an audit entry with its time and source, and turns a finished entry into a line of JSON
 * whose keys follow the order of assignment.
 */
#include "bridge/audit_entry.hpp"

#include "core/base/clock.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

namespace {

// An absent text becomes JSON null instead of a missing key, so each line carries the same nine
// keys.
OrderedJson optional_text(const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(nullptr); }

}  // namespace

AuditEntry new_audit_entry(AuditSource source) {
  AuditEntry e;
  e.at = format_date_time(SystemClock().now(), "%Y-%m-%d %H:%M:%S");
  e.source = source;
  return e;
}

std::string audit_line(const AuditEntry& e) {
  OrderedJson line = OrderedJson::object();
  line["at"] = e.at;
  line["source"] = e.source == AuditSource::relay ? "relay" : "loopback";
  line["token_id"] = optional_text(e.token_id);
  line["device"] = optional_text(e.device);
  line["method"] = e.method;
  line["tool"] = optional_text(e.tool);
  line["idrel"] = optional_text(e.idrel);
  line["status"] = e.status;
  line["ms"] = e.ms;
  std::string text = json_compact(line);
  text += '\n';
  return text;
}

}  // namespace ulvane
