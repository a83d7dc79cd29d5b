// The per-item steps with which recall, focus and chat ingest decide what matches a sentence of work:
// the score of one workflow against a task, the JSON of recall's runners-up and task matches, the
// task-for-intent score, and the links from search hits and stored decisions to those steps. They
// own no state and touch no file: the callers load the records and pass them in.
// Score formulas run in doubles, left to right as written; replies show scores rounded once, by
// rounded_score.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_text.hpp"
#include "core/base/text.hpp"
#include "core/formats/decisions.hpp"
#include "core/formats/pack_records.hpp"
#include "core/formats/task_board.hpp"
#include "core/packs/keywords.hpp"
#include "core/tools/serializers.hpp"

namespace ulvane {

// The Idrel's recent "did" texts, read once per request for every workflow's count of recent uses.
class RecentDids {
 public:
  RecentDids() = default;
  explicit RecentDids(const std::vector<std::string>& texts);
  // How many texts, counted up to `cap`, use the workflow: the title's keywords overlap the text's
  // keyword set by at least 0.67, or the text holds `name` (letter case kept).
  std::size_t uses(const std::vector<std::string>& title_words, std::string_view name, std::size_t cap) const;

 private:
  std::string joined_;               // every text followed by a NUL, which no file name holds
  std::vector<std::size_t> starts_;  // where each text begins in joined_
  std::vector<KeywordSet> keywords_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_keyword_;  // keyword -> texts, ascending
};

// What score_workflow knows of the request; the workflow matcher builds it once per request.
struct WorkflowMatchContext {
  std::string task;                                      // the raw request text
  KeywordSet task_keywords;                              // keyword_set(task)
  SimilarityText task_text;                              // similarity_text(task)
  std::map<std::string, double, std::less<>> search_scores;  // workflow path -> best search score
  double best_search_score = 0;                          // the largest of search_scores, else 0
  RecentDids recent_dids;
};
// The request's parts taken once; no search scores.
WorkflowMatchContext workflow_match_context(std::string task, const std::vector<std::string>& did_texts = {});

struct HitRef {
  std::string path;
  std::string section;
  double score = 0;
  bool operator==(const HitRef&) const = default;
};

// A workflow's score from 0 to 1.06 and its reason ("matches '<phrase>'", "text match", "weak match").
WorkflowMatch score_workflow(WorkflowDoc doc, const WorkflowMatchContext& ctx);

// The score rounded half away from zero to two decimals (std::round of score * 100, over 100);
// null when it is not finite.
Json rounded_score(double score);

// After `skip` matches, those scoring at least 0.3 * 0.75 as {name, ref, score}, at most `limit`.
std::vector<Json> also_consider_json(const std::vector<WorkflowMatch>& matches, std::size_t skip, std::size_t limit,
                                     std::string_view idrel_id);
// {claimed_by, id, priority, ref, score, title}; the title clipped to 120 characters.
Json task_match_json(const RecallTaskMatch& match, std::string_view idrel_id);
// The share of the intent's keywords that the task's title and notes cover.
double task_intent_score(const KeywordSet& intent, const Task& task);

std::vector<HitRef> hit_refs(const std::vector<SearchHit>& hits);
// The first entry whose heading without its leading "### " repeats equals `key`.
std::optional<DecisionEntry> find_by_heading(std::vector<DecisionEntry> entries, std::string_view key);
// The heading's title part (after its second " · "), a space, and the first "Decision: " line's rest.
std::string decision_match_text(const DecisionEntry& entry);

}  // namespace ulvane
