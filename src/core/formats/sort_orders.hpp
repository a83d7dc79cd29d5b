// Every list the core sorts has one named order, defined here once. All orders are stable; texts
// compare by their UTF-8 bytes; scores compare as doubles, larger first where descending, and a score
// that is not finite sorts after every finite one (and equal to the other non-finite ones), so a NaN
// can never break the ordering.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/formats/compress_entry.hpp"
#include "core/formats/pack_records.hpp"
#include "core/formats/task_board.hpp"
#include "core/formats/workflow_doc.hpp"

namespace ulvane {

// -1 when a goes first in a descending order of scores, 1 when b goes first, 0 when they tie.
int compare_scores_desc(double a, double b);

void sort_focus_candidates(std::vector<FocusItem>& items);
void sort_focus_scored(std::vector<DecisionMatch>& matches);
void sort_workflow_matches(std::vector<WorkflowMatch>& matches);
void sort_workflows_by_name(std::vector<WorkflowDoc>& docs);
void sort_group_entries(std::vector<CompressEntry>& entries);
void sort_entries_newest_first(std::vector<CompressEntry>& entries);
// An absent priority counts as "p2"; equal priorities keep their order in tasks.md.
void sort_tasks_by_priority(std::vector<const Task*>& tasks);
void sort_recall_hits(std::vector<RecallTaskMatch>& hits);
// The matched log lines of a recall: first newest first (a log line begins with its date, so line
// descending), then stably by score descending, so equal scores stay newest first; the (path, line)
// pairs kept after the cut go back to newest first.
void sort_log_matches_newest_first(std::vector<LogLineMatch>& lines);
void sort_log_matches_by_score(std::vector<LogLineMatch>& lines);
void sort_kept_log_lines_newest_first(std::vector<std::pair<std::string, std::string>>& path_lines);
void sort_by_two_texts(std::vector<WorkflowEntry>& entries);
void sort_strings(std::vector<std::string>& texts);
void sort_by_name(std::vector<const std::string*>& texts);

// References to line hunks (anything with unsigned `start` and `end`): start, then end, ascending.
template <class Hunk>
void sort_ranges(std::vector<Hunk*>& hunks) {
  std::stable_sort(hunks.begin(), hunks.end(), [](const Hunk* a, const Hunk* b) {
    if (a->start != b->start) return a->start < b->start;
    return a->end < b->end;
  });
}

}  // namespace ulvane
