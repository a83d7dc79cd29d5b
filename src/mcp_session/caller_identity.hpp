// Who a call of this server is made for: the --bot name, else the client's own name, else
// "Unknown bot"; the session is always this process's instance id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/caller.hpp"

namespace ulvane {

// The --bot value is kept only when it holds something besides white space, and then as typed.
std::optional<std::string> settle_bot_option(std::optional<std::string> bot);

// The caller of one request: `bot_option` (already settled) wins; a blank client name counts as none.
Caller resolve_caller(const std::optional<std::string>& bot_option, const std::optional<std::string>& client_name,
                      std::string_view instance_id);

}  // namespace ulvane
