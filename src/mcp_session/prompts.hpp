// The four ready-made prompts: fixed texts filled with the Idrel (and, for recall, the task).
// Pure functions of the request; nothing here touches the Library.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/json_text.hpp"
#include "mcp_session/json_rpc.hpp"

namespace ulvane {

// (description, filled text) for a name of the table, nothing for any other name.
std::optional<std::pair<std::string, std::string>> prompt_text(std::string_view name, std::string_view idrel,
                                                               std::string_view task);

// The prompts/list result: {"prompts": [...]} in table order.
OrderedJson list_prompts();
// The prompts/get result for `name` with the request's optional arguments object.
std::expected<OrderedJson, RpcError> get_prompt(std::string_view name, const Json* arguments);

}  // namespace ulvane
