// The bot's access to a named Idrel, checked before a tool runs: mode "none" refuses every tool,
// "read-only" refuses the write tools. A name that does not resolve passes; the handler resolves it
// again and reports the failure in its own words. A bot record that cannot be read is that error.
#pragma once

#include <optional>
#include <string>

#include "core/base/error.hpp"

namespace ulvane {

struct Engine;
struct Caller;

// refused "<bot> has no access to Idrel '<id>'." or "<bot> is read-only on Idrel '<id>'."
Status check_access(Engine& engine, const std::optional<std::string>& name, bool write, const Caller& caller);

}  // namespace ulvane
