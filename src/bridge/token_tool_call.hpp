// A remote tools/call under its token's rules, from a known tool name to the reply: write access,
// the idrel_focus project rewrite, the create road, the Idrel named by the call looked up and checked
// against the token's list (and created when it is listed but missing), the search scope of a
// one-Idrel token, the call itself, and the reply shaped so a list-limited token sees only its
// Idrels. Refusals are tool errors ("refused", audited 403); a tool's failure is a tool error with
// its own kind. Blocks on the tool-call callback: run it off any I/O thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/audit_entry.hpp"
#include "bridge/bridge_response.hpp"
#include "bridge/bridge_state.hpp"
#include "bridge/remote_config.hpp"
#include "bridge/request_guards.hpp"
#include "core/base/json_text.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {

// Sets the audit entry's idrel to the Idrel the call named (found or created).
BridgeResponse token_tool_call(BridgeState& state, const TokenRecord& token, ToolId tool, Json arguments,
                               const Caller& caller, const RpcId& id, AuditEntry& audit);

// The id of the existing Idrel the name designates (its id or title ignoring ASCII case, else its
// slug), or none. A failed listing is its error: a name is never taken as missing on a failed read.
Result<std::optional<std::string>> lookup_idrel_by_name(const ToolCallback& tool_call, const Caller& caller,
                                                        std::string_view name);

// Keeps, in order, the items that are objects whose `key` holds an Idrel id the token allows.
void retain_allowed_by_id(Json& items, const TokenRecord& token, std::string_view key);

// Arguments by position as the object of the tool's input record; an array longer than the record
// is left as it is (reading it fails with the record's own error).
Json arguments_by_name(ToolId tool, Json arguments);

}  // namespace ulvane
