// idrel_history: the recent changes of one Idrel, newest first. The history is walked from HEAD; for
// each commit its journaled writes come first (newest write first, with their undo ids and undone
// marks), then one entry for what the commit's Paths trailer names beyond those writes (its undo id
// is the commit's short id). Optionally narrowed to one file; cut at a limit (10 by default, 1 to 200).
// Reads only; the dispatcher commits the pending batch before the call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;
struct HistoryIn;

inline constexpr std::size_t kHistoryDefaultLimit = 10;
inline constexpr std::size_t kHistoryMaxLimit = 200;

// Appends at most `limit` change entries of the Idrel to `changes`; `filter` is a Library-relative
// path an entry must name exactly.
Status list_history(Engine& engine, std::string_view idrel_id, const std::optional<std::string>& filter,
                    std::size_t limit, Json& changes);

Result<Json> handle_idrel_history(Engine& engine, const HistoryIn& in);

}  // namespace ulvane
