#include "mcp_session/instance_id.hpp"

namespace ulvane {

// Joins the process id and the clock's milliseconds modulo 1000000000, unpadded: pid 42 at
// 1700000123456 ms gives "p42-123456". Times before the epoch give 0.
std::string instance_id(long long pid, std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const long long part = ms < 0 ? 0 : static_cast<long long>(ms % 1000000000);
  std::string id = "p";
  id += std::to_string(pid);
  id += '-';
  id += std::to_string(part);
  return id;
}

}  // namespace ulvane
