// idrel_search: ranked full-text search across all Idrels or within one, by file kind. Without an
// Idrel filter, hits in Idrels the caller may not see (mode "none") are left out.
#pragma once

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;
struct Caller;
struct SearchIn;

Result<Json> handle_idrel_search(Engine& engine, const Caller& caller, const SearchIn& in);

}  // namespace ulvane
