// One answer of the remote endpoint as both the HTTP layer and the relay link send it: status,
// headers, body, and the status the audit line records in place of the HTTP one (a refused tool
// call goes out as HTTP 200 and is audited as 403). Header names are lower case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ulvane {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct BridgeResponse {
  std::uint16_t status = 200;
  HeaderList headers;
  std::string body;
  std::optional<std::uint16_t> audit_status;  // never sent; read by the audit log

  bool operator==(const BridgeResponse&) const = default;
};

// The value of the first header of that name (ASCII case ignored), or none.
std::optional<std::string_view> first_header(const HeaderList& headers, std::string_view name);

}  // namespace ulvane
