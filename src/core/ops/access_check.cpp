/*
 * Refuses a call when the caller's bot has mode "none" on the named Idrel, or "read-only" and the
 * call writes.
 */
#include "core/ops/access_check.hpp"

#include <fmt/format.h>

#include "core/base/caller.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/engine.hpp"
#include "core/library/idrel_lookup.hpp"

namespace ulvane {

Status check_access(Engine& engine, const std::optional<std::string>& name, bool write, const Caller& caller) {
  if (!name) return {};
  auto idrel = resolve_idrel(engine, *name);
  // A name that resolves to no Idrel passes, as there is no id to look a mode up for.
  if (!idrel) return {};
  auto mode_r = bot_mode(engine, idrel->id, caller.bot);
  // A failed mode lookup fails the call and does not count as access.
  if (!mode_r) return fail(mode_r.error());
  const std::string& mode = *mode_r;
  if (mode == "none") {
    return fail(CoreError::refused(fmt::format("{} has no access to Idrel '{}'.", caller.bot, idrel->id)));
  }
  if (mode == "read-only" && write) {
    return fail(CoreError::refused(fmt::format("{} is read-only on Idrel '{}'.", caller.bot, idrel->id)));
  }
  return {};
}

}  // namespace ulvane
