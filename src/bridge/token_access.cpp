/*
 * Decides what one token may do with Idrels and words the refusals. The checks read the record's
 * list and scope and change nothing; the text builders fill in names, and the two response
 * builders wrap a text as a tool error. Entries are matched by trimmed text and by slug key in two
 * places: against a resolved id for a plain yes or no, and against a name as a caller wrote it,
 * where the matching entry itself is returned.
 */
#include "bridge/token_access.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "bridge/request_guards.hpp"
#include "bridge/token_scope.hpp"
#include "core/base/text.hpp"
#include "core/base/ascii_case.hpp"

namespace ulvane {

namespace {

constexpr std::size_t kIdrelNameChars = 80;

// The first n characters, cut without a mark.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  // Steps by decoded character, not by byte, and stops early on a shorter text: with n = 2, "éab"
  // is cut after 3 bytes, so the two-byte letter stays whole.
  for (std::size_t k = 0; k < n && at < s.size(); ++k) at += decode_utf8(s, at).size;
  return std::string(s.substr(0, at));
}

}  // namespace

bool token_allows_idrel(const TokenRecord& token, std::string_view idrel_id) {
  // An empty list matches nothing, so such a token may use no Idrel.
  return std::any_of(token.idrels.begin(), token.idrels.end(), [&](const std::string& entry) {
    // Compared untrimmed: a "*" with blanks around it is no wildcard, and it has no slug key
    // either.
    if (entry == "*") return true;
    if (ascii_iequals(trim_white_space(entry), idrel_id)) return true;
    const std::optional<std::string> key = idrel_slug_key(entry);
    return key && *key == idrel_id;
  });
}

std::optional<std::string> token_list_entry_for(const TokenRecord& token, std::string_view name) {
  const std::string_view wanted = trim_white_space(name);
  const std::optional<std::string> wanted_key = idrel_slug_key(wanted);
  for (const std::string& entry : token.idrels) {
    const std::string_view trimmed = trim_white_space(entry);
    // The wildcard names no single Idrel, so a token holding only "*" gets none here although it
    // may use every one.
    if (trimmed == "*") continue;
    if (ascii_iequals(trimmed, wanted)) return std::string(trimmed);
    if (wanted_key && idrel_slug_key(trimmed) == wanted_key) return std::string(trimmed);
  }
  return std::nullopt;
}

bool token_is_list_limited(const TokenRecord& token) {
  // True for an empty list as well.
  return std::find(token.idrels.begin(), token.idrels.end(), "*") == token.idrels.end();
}

bool token_can_create(const TokenRecord& token) {
  // An unset can_create passes; a read-only scope fails whatever that field holds.
  return scope_is_read_write(token.scope) && token.can_create != std::optional<bool>(false);
}

std::string read_only_message(std::string_view token_name, std::string_view tool) {
  // Creating needs the create right besides write access, so this text names both settings.
  if (tool == "idrel_create") {
    return fmt::format(
        "The token \"{}\" is read-only, so it can't create Idrels. Creating one needs write access (read-write) and "
        "\"can create Idrels\". To allow it, open Ulvane > Connect > Remote and set this token to read-write + "
        "create Idrels; the bot keeps the same token.",
        token_name);
  }
  return fmt::format(
      "The token \"{}\" is read-only, so it can't call {}. It needs write access (read-write). To allow it, open "
      "Ulvane > Connect > Remote and set this token to read-write; the bot keeps the same token.",
      token_name, tool);
}

std::string not_on_list_message(std::string_view token_name, std::string_view idrel_name) {
  // The name is joined to one line before the cut, so the 80 characters are counted on the text as
  // shown.
  return fmt::format(
      "The token \"{}\" can't use the Idrel \"{}\": it isn't on this token's Idrel list. To allow it, open Ulvane > "
      "Connect > Remote and add that Idrel to this token (or use one of the Idrels it already has; idrel_list shows "
      "them).",
      token_name, first_chars(one_line(idrel_name), kIdrelNameChars));
}

std::string no_create_right_message(std::string_view token_name) {
  return fmt::format(
      "The token \"{}\" has write access but not \"can create Idrels\", so it can't create Idrels. To allow it, open "
      "Ulvane > Connect > Remote and set this token to read-write + create Idrels.",
      token_name);
}

std::string focus_needs_project_message(std::string_view token_name) {
  return fmt::format(
      "The token \"{}\" can use only the Idrels on its list, so idrel_focus needs project: pass the name of one of "
      "them (idrel_list shows them).",
      token_name);
}

std::string listed_not_created_message(std::string_view entry) {
  return fmt::format(
      "The Idrel \"{0}\" is on this token's list but doesn't exist yet. Call idrel_focus with project \"{0}\" or "
      "idrel_create with title \"{0}\" to create it, then fill it.",
      entry);
}

std::string not_created_and_cannot_create_message(std::string_view entry, std::string_view reason) {
  return fmt::format("The Idrel \"{}\" doesn't exist yet. {}", entry, reason);
}

BridgeResponse refused_response(const RpcId& id, std::string_view message) {
  BridgeResponse r = tool_error_response(id, "refused", message);
  // Only the audited status becomes 403; the HTTP status stays the 200 that tool_error_response
  // sets.
  r.audit_status = 403;
  return r;
}

BridgeResponse not_created_yet_response(const RpcId& id, std::string_view entry) {
  return tool_error_response(id, "not_created_yet", listed_not_created_message(entry));
}

}  // namespace ulvane
