/*
 * Renders a connect plan as a diff, working from the two texts the plan already holds.
 */
#include "connect/change_preview.hpp"

#include <cstdint>

#include "core/base/line_diff.hpp"

namespace ulvane::connect {

std::string plan_diff(const ConnectPlan& plan) {
  const std::string file = path_text(plan.file);
  const std::string old_header = file + (plan.before ? " (now)" : " (missing)");
  const std::string new_header = file + " (after connect)";
  // A missing file is compared as empty text; the "(missing)" header tells it from an empty one.
  return line_diff(plan.before ? std::string_view(*plan.before) : std::string_view(), plan.after,
                   DiffLayout{3, old_header, new_header, SIZE_MAX});
}

}  // namespace ulvane::connect
