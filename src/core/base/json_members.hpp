// Reading members of received JSON values without throwing: a value that is not an object, a missing
// member and a member of another type all read as "not there".
#pragma once

#include <string_view>

#include "core/base/json_text.hpp"

namespace ulvane {

// The member `key` of `object`, or null when `object` is no object or has no such member.
const Json* json_member(const Json& object, std::string_view key);

// The text of the string member `key`; empty when it is missing or not a string.
std::string_view json_string_member(const Json& object, std::string_view key);

// True when `object` has a member `key` that is a string (an empty one counts).
bool has_json_string_member(const Json& object, std::string_view key);

}  // namespace ulvane
