/*
 * Reads the Idrel name and the hint members out of a call without ever failing: a wrong shape
 * gives an empty answer, so callers need no error path for it.
 */
#include "core/ops/call_args.hpp"

#include <array>

#include "core/base/text.hpp"

namespace ulvane {

namespace {

std::optional<std::string> non_blank_string(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (trim_white_space(s).empty()) return std::nullopt;
  return s;
}

}  // namespace

std::optional<std::string> idrel_name_of(const Json& args, std::optional<ToolId> tool) {
  if (!args.is_object()) return std::nullopt;
  // A member that is present decides the answer even when it is blank or not a string: for
  // idrel_focus, a blank `idrel` beside a good `project` still names no Idrel.
  if (auto it = args.find("idrel"); it != args.end()) return non_blank_string(*it);
  if (tool == ToolId::idrel_focus) {
    if (auto it = args.find("project"); it != args.end()) return non_blank_string(*it);
  }
  return std::nullopt;
}

std::optional<std::string> idrel_name_of_field(const std::optional<std::string>& field) {
  if (!field || trim_white_space(*field).empty()) return std::nullopt;
  return field;
}

Json hint_args_of(const Json& args) {
  static constexpr std::array<const char*, 7> kNames = {"task_id", "title", "detail", "text",
                                                        "query",   "focus", "note"};
  Json out = Json::object();
  if (!args.is_object()) return out;
  for (const char* name : kNames) {
    // A null is copied too, so a present null stays distinct from an absent member.
    if (auto it = args.find(name); it != args.end()) out[name] = *it;
  }
  return out;
}

}  // namespace ulvane
