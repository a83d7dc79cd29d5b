/*
 * Settles on one Idrel first, because the agent prompts and the chat text depend on it, then reads
 * the remote status for the connector text. What can't be built is left out or answered as null,
 * except that a failed catch-up ends the whole operation with its error. The JSON read here is
 * checked member by member, so an odd shape leads to a default instead of a failure.
 */
#include "appkit/setup_prompts_op.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appkit/app_args.hpp"
#include "appkit/app_core.hpp"
#include "appkit/remote_control.hpp"
#include "appkit/setup_prompts.hpp"

namespace ulvane {

namespace {

struct Agent {
  std::string_view key;
  std::string_view name;
  std::string_view rules_file;
};

// The key is both what agent_setup_text is asked for and the member name in the answer's "agent"
// object, so keys must stay unique.
constexpr Agent kAgents[] = {
    {"claude-code", "Claude Code", "CLAUDE.md"},
    {"codex", "Codex", "AGENTS.md"},
    {"gemini", "Gemini CLI", "GEMINI.md"},
    {"cursor", "Cursor agent", ".cursor/rules/ulvane.mdc"},
};

// The first listed Idrel's id; none on any failure or odd shape.
std::optional<std::string> first_idrel(AppCore& core) {
  // An error here is dropped, so the operation goes on without an Idrel.
  auto list = app_call(core, "idrel_list", Json::object());
  if (!list) return std::nullopt;
  const Json* idrels = json_member(*list, "idrels");
  if (!idrels || !idrels->is_array() || idrels->empty()) return std::nullopt;
  const Json* id = json_member(idrels->front(), "id");
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// The defaults stand when no usable token is found, so the connector text still gets a name and an
// access wording.
struct ChosenToken {
  std::string name = "Grok Bot";
  std::string access = "read-write";
  std::vector<std::string> idrels;
};

// The newest unrevoked token in stored order, as the URL prompt names it.
ChosenToken chosen_token(const Json& status) {
  ChosenToken out;
  const Json* tokens = json_member(status, "tokens");
  if (!tokens || !tokens->is_array()) return out;
  // Walks from the back, since the newest token is stored last, and returns at the first one that
  // qualifies.
  for (auto it = tokens->rbegin(); it != tokens->rend(); ++it) {
    const Json* revoked = json_member(*it, "revoked");
    // Only an explicit false counts as unrevoked; a token with a missing or odd "revoked" is
    // passed over.
    if (!revoked || *revoked != Json(false)) continue;
    if (const Json* name = json_member(*it, "name"); name && name->is_string()) out.name = name->get<std::string>();
    const Json* scope = json_member(*it, "scope");
    const bool has_scope = scope && scope->is_string();
    const Json* can_create = json_member(*it, "can_create");
    // A missing scope reads differently in the two cases: with can_create true it becomes
    // "read-write (it can create Idrels)", otherwise "read-only".
    if (can_create && *can_create == Json(true)) {
      out.access = (has_scope ? scope->get<std::string>() : std::string("read-write")) + " (it can create Idrels)";
    } else {
      out.access = has_scope ? scope->get<std::string>() : std::string("read-only");
    }
    if (const Json* idrels = json_member(*it, "idrels"); idrels && idrels->is_array()) {
      for (const Json& i : *idrels) {
        if (i.is_string()) out.idrels.push_back(i.get<std::string>());
      }
    }
    return out;
  }
  return out;
}

}  // namespace

AppAnswer setup_prompts_op(AppCore& core, const Json& args) {
  std::optional<std::string> idrel = optional_text_arg(args, "idrel");
  // The lookup runs only when the caller named no Idrel; idrel can still be empty afterwards.
  if (!idrel) idrel = first_idrel(core);

  Json agents = Json::object();
  for (const Agent& a : kAgents) {
    auto prompt = agent_setup_text(a.key, core.mcp_exe, core.library, idrel);
    // An agent without a text gets no member at all, not a null one.
    if (!prompt) continue;
    agents[std::string(a.key)] = Json{{"name", a.name}, {"rules_file", a.rules_file}, {"prompt", std::move(*prompt)}};
  }

  const Json status = remote_status(core);
  const Json* enabled = json_member(status, "enabled");
  const ChosenToken token = chosen_token(status);
  auto url = custom_connector_text(enabled && *enabled == Json(true), text_member(status, "public_url"),
                                   text_member(status, "local_url"), token.name, token.access, token.idrels);

  Json chat = nullptr;
  if (idrel) {
    auto catch_up = app_call(core, "idrel_catch_up", Json{{"idrel", *idrel}, {"for", "paste"}});
    // Unlike a failed idrel_list, this failure is returned, and the agent and connector texts
    // already built are dropped.
    if (!catch_up) return catch_up;
    chat = keep_me_updated_text(text_member(*catch_up, "primer"));
  }
  return Json{{"idrel", idrel ? Json(*idrel) : Json(nullptr)},
              {"agent", std::move(agents)},
              {"url", url ? Json(std::move(*url)) : Json(nullptr)},
              {"chat", std::move(chat)}};
}

}  // namespace ulvane
