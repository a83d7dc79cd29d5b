// The preview of a connect: the unified diff (3 lines of context) from the file as it is to the text
// the connect would write. Equal texts give the empty text. Never touches the file.
#pragma once

#include <string>

#include "connect/connect_plan.hpp"

namespace ulvane::connect {

std::string plan_diff(const ConnectPlan& plan);

}  // namespace ulvane::connect
