/*
 * Counts running requests per id text under one mutex, so that calls from different threads stay
 * consistent. Each start needs exactly one finish with the key it returned.
 */
#include "mcp_session/request_flights.hpp"

namespace ulvane {

std::string RequestFlights::start(const Json& id) {
  std::string key = json_compact(id);
  std::lock_guard lock(m_);
  ++flights_[key].count;
  return key;
}

bool RequestFlights::finish(const std::string& key) {
  std::lock_guard lock(m_);
  auto it = flights_.find(key);
  const bool cancelled = it != flights_.end() && it->second.cancelled;
  // The entry goes with its last request, so a later reuse of the id starts uncancelled.
  if (it != flights_.end() && --it->second.count == 0) flights_.erase(it);
  return !cancelled;
}

void RequestFlights::cancel(const Json& id) {
  std::lock_guard lock(m_);
  auto it = flights_.find(json_compact(id));
  if (it != flights_.end()) it->second.cancelled = true;
}

}  // namespace ulvane
