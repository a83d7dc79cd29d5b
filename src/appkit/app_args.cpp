/*
 * Reads typed values out of a JSON argument value: each reader looks the member up and tests its
 * type before taking it, so a wrong type is handled like a missing member. The stricter text
 * readers build on optional_text_arg, and switch_on_arg on optional_switch_arg. Only passed_on_arg
 * makes no type test.
 */
#include "appkit/app_args.hpp"

#include "core/base/text.hpp"

namespace ulvane {

std::string text_member(const Json& value, std::string_view key) { return std::string(json_string_member(value, key)); }

std::optional<std::string> optional_text_arg(const Json& args, std::string_view key) {
  const Json* m = json_member(args, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<std::string> optional_non_empty_arg(const Json& args, std::string_view key) {
  auto text = optional_text_arg(args, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Two spaces count as absent, while " a " comes back with both of its spaces.
std::optional<std::string> optional_non_blank_arg(const Json& args, std::string_view key) {
  auto text = optional_text_arg(args, key);
  if (!text || trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> optional_count_arg(const Json& args, std::string_view key) {
  const Json* m = json_member(args, key);
  if (!m) return std::nullopt;
  // Tested first because a value above the signed 64-bit maximum fits only the unsigned type.
  if (m->is_number_unsigned()) return m->get<std::uint64_t>();
  // A number built in code from a signed int is stored as signed even when it is 5, so it needs
  // this second test.
  if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m->get<std::int64_t>());
  return std::nullopt;
}

bool flag_arg(const Json& args, std::string_view key) {
  const Json* m = json_member(args, key);
  return m && m->is_boolean() && m->get<bool>();
}

// A member holding null gives an optional that contains null, which callers can tell from a
// missing member.
std::optional<Json> passed_on_arg(const Json& args, std::string_view key) {
  const Json* m = json_member(args, key);
  if (!m) return std::nullopt;
  return *m;
}

std::optional<bool> optional_switch_arg(const Json& args, std::string_view key) {
  const Json* m = json_member(args, key);
  if (!m || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

bool switch_on_arg(const Json& args, std::string_view key) { return optional_switch_arg(args, key).value_or(true); }

std::vector<std::string> name_list_arg(const Json& args, std::string_view key) {
  std::vector<std::string> names;
  const Json* m = json_member(args, key);
  if (!m || !m->is_array()) return names;
  for (const Json& item : *m) {
    if (item.is_string()) names.push_back(item.get<std::string>());
  }
  return names;
}

}  // namespace ulvane
