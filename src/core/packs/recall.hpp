// idrel_recall: everything an Idrel already knows about a piece of work a bot is about to start, as
// one Markdown text and the same findings in lists: the best workflow with its steps, gotchas and
// matching rules, matching open tasks, related decisions, last time's log lines and close
// workflows. Read-only. Without a full-text index it answers without decisions and log lines; a
// failing search or workflow matcher fails the call whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/formats/pack_records.hpp"
#include "core/formats/task_board.hpp"
#include "core/packs/keywords.hpp"

namespace ulvane {

struct Engine;
struct RecallIn;

// A match when max(prefix_overlap(words, task keywords), 0.9 * prefix_overlap(title keywords, Q)) >= 0.34.
std::optional<RecallTaskMatch> task_match_for_recall(const std::vector<std::string>& request_words,
                                                     const KeywordSet& request, LocalTime now, const Task& task);
// The `name` text member of each value; the empty text for anything else.
std::vector<std::string> names_of(const std::vector<Json>& values);

// The recalled workflow: the first match when it scores at least 0.3; the close workflows: up to two
// of the others (the first too when it was not picked) scoring at least 0.225, as reply entries.
struct RecallWorkflows {
  std::optional<WorkflowMatch> workflow;
  std::vector<Json> also_consider;
};
RecallWorkflows recall_workflows(const std::vector<WorkflowMatch>& matches, std::string_view idrel_id);

// {also_consider, decisions, gotchas, idrel, last_time, ok, task, tasks, text, workflow}
Result<Json> handle_idrel_recall(Engine& engine, const RecallIn& in);

}  // namespace ulvane
