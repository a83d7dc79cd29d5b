/*
 * Looks members up and checks their type before reading them, so a mismatch gives an empty answer.
 */
#include "core/base/json_members.hpp"

namespace ulvane {

const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string_view json_string_member(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  if (v == nullptr || !v->is_string()) return {};
  // The view points into the string held by `object` and is valid only while that string is
  // unchanged.
  return v->get_ref<const std::string&>();
}

bool has_json_string_member(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  return v != nullptr && v->is_string();
}

}  // namespace ulvane
