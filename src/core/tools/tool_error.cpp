/*
 * Turns a CoreError into a JSON object and back, and builds the reply of a successful write. The
 * kind crosses as text, and error_from_json chooses the factory by that text alone, so a name
 * written by error_json has to match one compared there or the error comes back as internal.
 */
#include "core/tools/tool_error.hpp"

#include "core/base/json_members.hpp"

namespace ulvane {

namespace {

std::string string_member(const Json& value, std::string_view name) {
  return std::string(json_string_member(value, name));
}

}  // namespace

Json error_json(const CoreError& error) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = std::string(error_kind_name(error.kind));
  out["message"] = core_error_display(error);
  // The extra members exist for a conflict only; error_from_json tells a conflict by "error", not
  // by this flag.
  if (error.kind == ErrorKind::conflict) {
    out["conflict"] = true;
    out["path"] = error.conflict.path;
    out["section"] = error.conflict.section;
    out["current"] = error.conflict.current;
    out["current_hash"] = error.conflict.current_hash;
    out["diff"] = error.conflict.diff;
  }
  return out;
}

CoreError error_from_json(const Json& value) {
  std::string message = string_member(value, "message");
  // This stays in force when the value is no object or when "error" is missing or not a string.
  std::string kind = "internal";
  if (value.is_object()) {
    auto it = value.find("error");
    if (it != value.end() && it->is_string()) kind = it->get<std::string>();
  }
  if (kind == "not_found") return CoreError::not_found(std::move(message));
  if (kind == "invalid") return CoreError::invalid(std::move(message));
  if (kind == "refused") return CoreError::refused(std::move(message));
  if (kind == "locked") return CoreError::locked(std::move(message));
  if (kind == "conflict") {
    // The display text is composed from the fields again; the sent message is not kept.
    return CoreError::make_conflict({string_member(value, "path"), string_member(value, "section"),
                                     string_member(value, "current"), string_member(value, "current_hash"),
                                     string_member(value, "diff")});
  }
  // Unknown kinds end here too, with their message kept: "error": "busy" gives an internal error.
  return CoreError::internal(std::move(message));
}

Json write_reply(std::string_view idrel, std::string_view path, const std::optional<std::string>& section,
                 std::string_view hash, const std::optional<std::string>& undo_id) {
  Json out = Json::object();
  out["ok"] = true;
  out["idrel"] = std::string(idrel);
  out["path"] = std::string(path);
  // An absent section is sent as null, while an empty one stays an empty string.
  out["section"] = section ? Json(*section) : Json(nullptr);
  out["hash"] = std::string(hash);
  out["undo_id"] = undo_id ? Json(*undo_id) : Json(nullptr);
  return out;
}

}  // namespace ulvane
