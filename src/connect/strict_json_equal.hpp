// JSON equality as a configuration file means it: same kinds and values, objects as sets of members.
// Whole numbers compare by value whatever their sign type; a whole number never equals a fraction
// (1 is not 1.0), unlike nlohmann's operator==.
#pragma once

#include "core/base/json_text.hpp"

namespace ulvane::connect {

bool strict_json_equal(const Json& a, const Json& b);

}  // namespace ulvane::connect
