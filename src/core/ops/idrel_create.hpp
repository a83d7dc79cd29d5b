// idrel_create: a new Idrel folder with its first five files (idrel.md, tasks.md, decisions.md,
// inbox.md and this month's log) and the creating bot's bookkeeping, all in one guarded write.
#pragma once

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;
struct Caller;
struct CreateIn;

Result<Json> handle_idrel_create(Engine& engine, const Caller& caller, const CreateIn& in);

}  // namespace ulvane
