// Stages every file change of one roll-up into an overlay, touching no disk: the entries' lines leave
// their month logs and inbox.md (each entry removes the first equal line still there), a month log
// left without "- " lines is staged for deletion (inbox.md always stays), and one section per group is
// appended to log/summary.md. A file that exists but cannot be read, or is not UTF-8, fails the
// staging with the error naming it: nothing is ever rebuilt from a failed read.
#pragma once

#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/rollup/compress_state.hpp"
#include "core/rollup/older_entries.hpp"

namespace ulvane {

struct Engine;
struct PendingWrites;

// The roll id the preview stages under.
inline constexpr std::string_view kPreviewRollId = "R-0000000000";

// Groups and texts are paired by position; extra items of the longer list are ignored.
Status stage_rollup(const Engine& engine, PendingWrites& pending, std::string_view id,
                    const std::vector<CompressGroup>& groups, const GroupTexts& texts, std::string_view roll_id);

}  // namespace ulvane
