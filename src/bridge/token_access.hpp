// What a token's Idrel list lets it use, and the refusal texts of a tools/call. An entry that is
// exactly "*" allows every Idrel; other entries name one each, by their trimmed text (ASCII case
// ignored) or by their slug key. Every refusal names the token and where the user changes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge_response.hpp"
#include "bridge/remote_config.hpp"
#include "bridge/request_guards.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

// Whether the token may use the Idrel with this resolved id.
bool token_allows_idrel(const TokenRecord& token, std::string_view idrel_id);
// The list entry (trimmed) that names the Idrel as a caller wrote it; never the wildcard.
std::optional<std::string> token_list_entry_for(const TokenRecord& token, std::string_view name);
// A list-limited token has no entry that is exactly "*".
bool token_is_list_limited(const TokenRecord& token);
// The create right: read-write and `can_create` not false.
bool token_can_create(const TokenRecord& token);

std::string read_only_message(std::string_view token_name, std::string_view tool);
// The Idrel name goes on one line and is cut to its first 80 characters, with nothing added.
std::string not_on_list_message(std::string_view token_name, std::string_view idrel_name);
std::string no_create_right_message(std::string_view token_name);
std::string focus_needs_project_message(std::string_view token_name);
std::string listed_not_created_message(std::string_view entry);
// "The Idrel "<entry>" doesn't exist yet. " and the reason the token cannot create it.
std::string not_created_and_cannot_create_message(std::string_view entry, std::string_view reason);

// tool_error_response with the code "refused", audited as 403.
BridgeResponse refused_response(const RpcId& id, std::string_view message);
// tool_error_response with the code "not_created_yet" (audited with its HTTP 200).
BridgeResponse not_created_yet_response(const RpcId& id, std::string_view entry);

}  // namespace ulvane
