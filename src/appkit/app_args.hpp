// How the app's operations read their arguments, one reader per rule. `args` is any JSON value; one
// that is not an object reads as an object without members. Only the required text can fail
// (required_str_arg, with op_helpers); every other reader gives "absent" for a value it does not take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_members.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

// A string member, an empty one included.
std::optional<std::string> optional_text_arg(const Json& args, std::string_view key);
// A string member of at least one byte, unchanged.
std::optional<std::string> optional_non_empty_arg(const Json& args, std::string_view key);
// A string member that keeps a character once white space is trimmed from both ends; unchanged (the
// caller trims when the operation sends the trimmed text).
std::optional<std::string> optional_non_blank_arg(const Json& args, std::string_view key);
// A JSON integer of zero or more; a negative or fractional number or a numeric text is absent.
std::optional<std::uint64_t> optional_count_arg(const Json& args, std::string_view key);
// True only for the JSON value true.
bool flag_arg(const Json& args, std::string_view key);
// The member as it is, whatever its type (null included), when it exists.
std::optional<Json> passed_on_arg(const Json& args, std::string_view key);
// A JSON boolean as given; anything else is absent.
std::optional<bool> optional_switch_arg(const Json& args, std::string_view key);
// A JSON boolean as given; anything else is true.
bool switch_on_arg(const Json& args, std::string_view key);
// The string items of a JSON list, in order (other items skipped); an empty list otherwise.
std::vector<std::string> name_list_arg(const Json& args, std::string_view key);

// The member `key` of a reply or of the arguments when it is a string; an empty text otherwise.
std::string text_member(const Json& value, std::string_view key);

}  // namespace ulvane
