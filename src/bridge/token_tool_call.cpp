/*
 * Carries one remote tool call from the token's rights to the shaped reply. token_tool_call
 * refuses writes by read-only tokens first, then has lookup_idrel_by_name turn the name in the
 * arguments into an id by asking the idrel_list tool. That step ends in an id written back into
 * the arguments, in a refusal, or, for a listed but missing Idrel, in create_listed. idrel_create
 * leaves the common path early for create_road, which makes its own checks. The audit entry is
 * filled along the way, so a call that ends early still carries the Idrel found by then.
 */
#include "bridge/token_tool_call.hpp"

#include <variant>

#include "bridge/key_locks.hpp"
#include "bridge/request_guards.hpp"
#include "bridge/token_access.hpp"
#include "bridge/token_scope.hpp"
#include "bridge/token_store.hpp"
#include "core/base/ascii_case.hpp"
#include "core/base/text.hpp"
#include "core/tools/input_reader.hpp"

namespace ulvane {

namespace {

// The pointer leads into `object`, so it holds only until that member is changed or erased. A
// missing member, a value of another type and a non-object all give null, which leaves callers one
// case to handle.
const Json* string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

// Takes null or a string value: get_ref throws on another type, which is why the focus rewrite
// tests is_string before it passes a raw member.
bool blank(const Json* text) { return text == nullptr || trim_white_space(text->get_ref<const std::string&>()).empty(); }

BridgeResponse error_reply(const RpcId& id, std::string_view tool, const CoreError& error) {
  return rpc_result_response(id, bridge_tool_result(tool, fail(error)));
}

// Empty when the reply has no string "idrel".
std::string created_id(const Json& result) {
  const Json* id = string_member(result, "idrel");
  return id != nullptr ? id->get<std::string>() : std::string();
}

// An empty id leaves the entry as it was instead of recording a blank one.
void set_audit_idrel(AuditEntry& audit, const std::string& idrel) {
  if (!idrel.empty()) audit.idrel = idrel;
}

// What a target name came to: the id to call the tool with, or the answer that ends the call.
using Target = std::variant<std::string, BridgeResponse>;

// An Idrel the lookup found: the token must allow it.
Target found_target(const TokenRecord& token, const std::string& found, std::string_view given, const RpcId& id,
                    AuditEntry& audit) {
  // Set before the check, so a refused call is also audited with the Idrel it aimed at.
  audit.idrel = found;
  // The refusal repeats the name as the caller gave it, not the id it was found under.
  if (!token_allows_idrel(token, found)) return refused_response(id, not_on_list_message(token.name, given));
  return found;
}

// A listed Idrel that does not exist: created titled as the entry, once even when several requests
// find it missing together (the lock, then a fresh look).
Target create_listed(BridgeState& state, const TokenRecord& token, const std::string& entry, std::string_view given,
                     const Caller& caller, const RpcId& id, AuditEntry& audit) {
  // The library is part of the key, so equal names in two libraries get separate locks. Spellings
  // with one slug key share a lock; an entry without a slug key falls back to its lower-cased
  // text.
  const std::string key = state.library_dir.string() + '\n' + idrel_slug_key(entry).value_or(ascii_lower(entry));
  // Must stay a named local: it keeps the lock until the function returns, over the second look,
  // the creation and the list edit.
  const KeyLocks::Held held = idrel_create_locks().lock(key);
  auto again = lookup_idrel_by_name(state.tool_call, caller, given);
  if (!again) return error_reply(id, "idrel_create", again.error());
  // Another request made it in the meantime. Its id still has to pass the token's list.
  if (*again) return found_target(token, **again, given, id, audit);
  auto made = state.tool_call("idrel_create", Json{{"title", entry}}, caller);
  if (!made) return error_reply(id, "idrel_create", made.error());
  const std::string new_id = created_id(*made);
  (void)add_idrel_to_token(state.library_dir, token.id, new_id);
  set_audit_idrel(audit, new_id);
  return new_id;
}

// Cuts a successful reply down to the token's Idrels, changing it in place.
void shape_for_list(Json& result, const TokenRecord& token) {
  if (!result.is_object()) return;
  for (const auto& [list, key] : {std::pair{"idrels", "id"}, std::pair{"results", "idrel"}}) {
    const auto it = result.find(list);
    if (it == result.end() || !it->is_array()) continue;
    retain_allowed_by_id(*it, token, key);
    // The count follows the filtered list: with 5 results of which 2 are allowed it becomes 2, so
    // the reply does not tell how many were held back.
    result["count"] = it->size();
  }
  const auto brief = result.find("first_call_brief");
  if (brief != result.end()) {
    const Json* idrel = string_member(*brief, "idrel");
    // A brief that names no Idrel cannot be checked against the list, so it is dropped like one
    // that names a forbidden Idrel.
    if (idrel == nullptr || !token_allows_idrel(token, idrel->get_ref<const std::string&>())) {
      result.erase("first_call_brief");
    }
  }
}

BridgeResponse create_road(BridgeState& state, const TokenRecord& token, Json arguments, const Caller& caller,
                           const RpcId& id, AuditEntry& audit) {
  // Asked before the lookup, so a token without the right learns nothing about existing titles.
  if (!token_can_create(token)) return refused_response(id, no_create_right_message(token.name));
  if (const Json* title = string_member(arguments, "title"); !blank(title)) {
    const std::string given = title->get<std::string>();
    auto found = lookup_idrel_by_name(state.tool_call, caller, given);
    if (!found) return error_reply(id, "idrel_create", found.error());
    if (*found) {
      audit.idrel = **found;
      // A title that already belongs to an Idrel off the token's list is refused here. If that
      // Idrel is allowed, the call goes on and the tool itself decides about the duplicate.
      if (!token_allows_idrel(token, **found)) return refused_response(id, not_on_list_message(token.name, given));
    }
  }
  auto made = state.tool_call("idrel_create", arguments, caller);
  if (!made) return error_reply(id, "idrel_create", made.error());
  const std::string new_id = created_id(*made);
  // Drops the id the title lookup may have recorded; the entry now names what the tool reports, or
  // nothing when it reports no id.
  audit.idrel.reset();
  set_audit_idrel(audit, new_id);
  // A list-limited token could not reach its own new Idrel unless the id joins its list. A failed
  // append does not undo the creation: the reply only lacks "added_to_token".
  if (token_is_list_limited(token)) {
    const Result<bool> added = add_idrel_to_token(state.library_dir, token.id, new_id);
    if (added && *added && made->is_object()) (*made)["added_to_token"] = true;
  }
  return rpc_result_response(id, bridge_tool_result("idrel_create", *made));
}

}  // namespace

Result<std::optional<std::string>> lookup_idrel_by_name(const ToolCallback& tool_call, const Caller& caller,
                                                        std::string_view name) {
  auto listed = tool_call("idrel_list", Json{{"status", "all"}}, caller);
  if (!listed) return fail(std::move(listed.error()));
  const std::string_view wanted = trim_white_space(name);
  const std::string slug = slugify(wanted);
  const auto it = listed->is_object() ? listed->find("idrels") : listed->end();
  // A reply without an "idrels" array counts as an empty listing, not as an error.
  if (it == listed->end() || !it->is_array()) return std::optional<std::string>();
  for (const Json& item : *it) {
    const Json* id = string_member(item, "id");
    if (id == nullptr) continue;
    const std::string& text = id->get_ref<const std::string&>();
    const Json* title = string_member(item, "title");
    const std::string_view title_text = title != nullptr ? std::string_view(title->get_ref<const std::string&>()) : "";
    // The first match in list order wins, so an earlier item's title beats a later item's id. The
    // slug comparison is exact; the other two ignore ASCII case.
    if (ascii_iequals(text, wanted) || ascii_iequals(title_text, wanted) || text == slug) return text;
  }
  return std::optional<std::string>();
}

void retain_allowed_by_id(Json& items, const TokenRecord& token, std::string_view key) {
  // Allowed items are moved into a new array, which keeps their order and avoids erasing while
  // iterating.
  Json kept = Json::array();
  for (Json& item : items) {
    const Json* value = string_member(item, key);
    if (value != nullptr && token_allows_idrel(token, value->get_ref<const std::string&>())) {
      kept.push_back(std::move(item));
    }
  }
  items = std::move(kept);
}

Json arguments_by_name(ToolId tool, Json arguments) {
  if (!arguments.is_array()) return arguments;
  const std::vector<std::string_view> names = tool_input_member_names(tool);
  // Guards names[k] below. A shorter array is fine: two values fill the first two names and the
  // other members stay absent.
  if (arguments.size() > names.size()) return arguments;
  Json object = Json::object();
  for (std::size_t k = 0; k < arguments.size(); ++k) object[std::string(names[k])] = std::move(arguments[k]);
  return object;
}

BridgeResponse token_tool_call(BridgeState& state, const TokenRecord& token, ToolId tool, Json arguments,
                               const Caller& caller, const RpcId& id, AuditEntry& audit) {
  const std::string_view name = tool_def(tool).name;
  // Comes before every lookup and creation, so a refused write has no side effect.
  if (is_write_tool(tool) && !scope_is_read_write(token.scope)) {
    return refused_response(id, read_only_message(token.name, name));
  }
  const bool limited = token_is_list_limited(token);
  // The rules below read named members only; by position a list-limited token could name any Idrel.
  if (limited) arguments = arguments_by_name(tool, std::move(arguments));

  if (tool == ToolId::idrel_focus && arguments.is_object()) {
    Json project;
    // "project" is taken out even when "idrel" is given, so the tool never receives it; a
    // non-blank "idrel" takes precedence.
    if (const auto it = arguments.find("project"); it != arguments.end()) {
      project = std::move(*it);
      arguments.erase("project");
    }
    if (blank(string_member(arguments, "idrel"))) {
      arguments.erase("idrel");
      if (project.is_string() && !blank(&project)) {
        arguments["idrel"] = std::move(project);
      } else if (limited) {
        // Only a list of exactly one entry gives an unambiguous default; an empty list or several
        // entries need a named project.
        if (token.idrels.size() != 1) return refused_response(id, focus_needs_project_message(token.name));
        arguments["idrel"] = token.idrels.front();
      }
    }
  }
  if (tool == ToolId::idrel_create) return create_road(state, token, std::move(arguments), caller, id, audit);

  if (const Json* target = string_member(arguments, "idrel")) {
    // A copy, because arguments["idrel"] is overwritten further down and `target` points into it.
    const std::string given = target->get<std::string>();
    auto found = lookup_idrel_by_name(state.tool_call, caller, given);
    if (!found) return error_reply(id, name, found.error());
    std::optional<Target> resolved;  // none: the call goes on with the name as given
    if (*found) {
      resolved = found_target(token, **found, given, id, audit);
    } else if (limited) {
      const std::optional<std::string> entry = token_list_entry_for(token, given);
      if (!entry) return refused_response(id, not_on_list_message(token.name, given));
      // Reading a listed Idrel never creates it. Write tools and idrel_focus go on to the
      // creation.
      if (!is_write_tool(tool) && tool != ToolId::idrel_focus) return not_created_yet_response(id, *entry);
      if (!token_can_create(token)) {
        // Write tools need read-write scope to get this far, so the read-only wording serves
        // idrel_focus.
        const std::string why = scope_is_read_write(token.scope) ? no_create_right_message(token.name)
                                                                  : read_only_message(token.name, "idrel_create");
        return refused_response(id, not_created_and_cannot_create_message(*entry, why));
      }
      resolved = create_listed(state, token, *entry, given, caller, id, audit);
    }
    if (resolved) {
      if (auto* answer = std::get_if<BridgeResponse>(&*resolved)) return std::move(*answer);
      arguments["idrel"] = std::get<std::string>(std::move(*resolved));
    }
  } else if (tool == ToolId::idrel_search && limited && token.idrels.size() == 1) {
    // Reached when "idrel" is missing or not a string; the token's one entry then replaces it.
    // With several entries the search runs unnarrowed and shape_for_list filters its results.
    if (arguments.is_null()) arguments = Json::object();
    if (arguments.is_object()) arguments["idrel"] = token.idrels.front();
  }

  auto outcome = state.tool_call(std::string(name), arguments, caller);
  if (!outcome) return error_reply(id, name, outcome.error());
  if (limited) shape_for_list(*outcome, token);
  return rpc_result_response(id, bridge_tool_result(name, *outcome));
}

}  // namespace ulvane
