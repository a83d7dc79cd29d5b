// idrel_focus: the per-turn pack. The handler folds and checks the intent, picks the Idrel (given,
// else the session's, the one holding the bot's live claims, the one its bot record names, or the
// only one), checks access, gathers ranked candidate blocks (gather_focus) and fits them with the
// frame into the token budget (fit_focus). Read-only; it only reads the Engine's session table.
// Weights run in doubles, left to right as written; counts and cuts go by characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/formats/pack_records.hpp"
#include "core/formats/task_board.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/packs/keywords.hpp"

namespace ulvane {

struct Engine;
struct Caller;
struct FocusIn;

struct FocusMaterial {
  std::string idrel;
  std::string title;
  std::string bot;
  std::string intent;  // folded to one line, unclipped
  std::size_t budget = 700;
  std::vector<std::string> claimed_ids;    // at most 2
  std::vector<std::string> claimed_lines;  // a task line and up to two "  " detail lines each
  std::string goal;
  std::vector<std::string> rules;
  std::vector<std::string> next_up;
  std::vector<FocusItem> items;  // ranked
  std::optional<std::string> workflow_ref;
};

struct FocusFrame {
  std::string header;
  std::vector<std::string> claimed_lines;
  std::vector<std::string> next_up;
  std::vector<std::string> rules;
  std::string note;
  std::string stay;
};

struct FittedFocus {
  std::string text;
  std::vector<FocusItem> kept;
  std::vector<std::string> dropped;  // keys, in rank order
  std::vector<std::string> cut;
};

// The budget: 700 when absent, else clamped to 120..1500.
std::size_t focus_budget(std::optional<std::uint64_t> max_tokens);

Result<ResolvedIdrel> resolve_focus_idrel(Engine& engine, const Caller& caller, const std::optional<std::string>& project,
                                          std::string_view bot);
Result<FocusMaterial> gather_focus(Engine& engine, const Caller& caller, const ResolvedIdrel& idrel, std::string bot,
                                   std::string intent, std::size_t budget);

struct TaskPick {
  const Task* task = nullptr;
  double score = 0;
};
// Over the tasks without a live claim: a score of at least 0.34 replaces the best when higher, or
// equal with a task number not above the best's.
TaskPick best_task_for_intent(const std::vector<const Task*>& remaining, LocalTime now, const KeywordSet& intent,
                              TaskPick best);

std::string render_focus(const FocusFrame& frame, const std::vector<FocusItem>& kept);
FittedFocus fit_focus(const FocusMaterial& material);

// {bot, claimed, decisions, dropped, idrel, intent, kept, max_tokens, ok, text, title, tokens, trimmed, workflow}
Result<Json> handle_idrel_focus(Engine& engine, const Caller& caller, const FocusIn& in);

}  // namespace ulvane
