// The refusal the app shows for a feature this version does not have yet, by feature key.
#pragma once

#include <string_view>

#include "core/base/error.hpp"

namespace ulvane {

// Always refused "<label> is coming soon. It isn't part of this version yet, and nothing was changed."
CoreError coming_soon_answer(std::string_view feature_key);

}  // namespace ulvane
