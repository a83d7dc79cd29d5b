/*
 * Scans the headers in order; the returned view points into the list, so it must not outlive it.
 */
#include "bridge/bridge_response.hpp"

#include "core/base/ascii_case.hpp"

namespace ulvane {

std::optional<std::string_view> first_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace ulvane
