// What a roll-up would do, shown before anything changes. idrel_footprint measures an Idrel: its
// brief fitted to 1200 tokens and its history text (month logs, log/summary.md, inbox.md) through an
// overlay. compress_preview answers the groups with their lines and fallback, the plan_id a proposal
// must quote, the settings, the footprint before and after (the fallback roll-up staged into a
// throwaway overlay), the waiting proposal and one closing sentence. It writes nothing.
#pragma once

#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;
struct PendingWrites;

enum class PreviewWording { app, bot };

// {"brief_chars", "brief_tokens", "history_chars", "history_tokens"}; load_idrel_md's errors.
Result<Json> idrel_footprint(const Engine& engine, const PendingWrites& pending, std::string_view id,
                             std::string_view title);

Result<Json> compress_preview(const Engine& engine, std::string_view idrel, PreviewWording wording);

}  // namespace ulvane
