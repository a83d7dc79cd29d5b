// Token budgets: the estimate every pack is fitted by, and the cut steps that the brief and the
// catch-up fitters share. Counts and cuts go by Unicode scalar values, never bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

// Characters divided by 4, rounded up; a text fits a budget when this is at most the budget.
std::size_t estimate_tokens(std::string_view text);

// One shortening of a pack section: a text of more than 40 characters is clipped to half its
// characters (ending in "…"); a shorter one becomes "…"; an empty text or "…" stays. True when changed.
bool shorten_section(std::string& text);

// Appends the label unless an equal text is already listed.
void push_unique(std::string_view label, std::vector<std::string>& cut);

}  // namespace ulvane
