/*
 * Scores workflows and tasks against a request by shared keywords and similar text, and shapes the
 * results as JSON. workflow_match_context digests the request and the recent texts once;
 * score_workflow then weighs a document against that context and asks RecentDids for the
 * recent-use bonus. The smaller functions stand alone: they put together texts to compare, pick an
 * entry by its heading, or turn a match into a reply object whose score goes through
 * rounded_score. Nothing is remembered between calls except what RecentDids indexes when it is
 * built.
 */
#include "core/packs/matching.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/base/text.hpp"
#include "core/formats/line_reader.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";

std::string dashes_as_spaces(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '-', ' ');
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// An absent value becomes an explicit null, so the key stays in the reply.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

// The NUL after each text keeps a name from matching across two texts. It also makes every start
// differ, even for empty texts, so starts_ is strictly ascending, as the binary search in uses()
// needs.
RecentDids::RecentDids(const std::vector<std::string>& texts) {
  starts_.reserve(texts.size());
  keywords_.reserve(texts.size());
  for (const std::string& text : texts) {
    const std::size_t i = starts_.size();
    starts_.push_back(joined_.size());
    joined_ += text;
    joined_ += '\0';
    keywords_.push_back(keyword_set(text));
    for (const std::string& k : keywords_.back()) by_keyword_[k].push_back(i);
  }
}

// Collects text indexes in a set, first by title keywords, then by the name itself, so a text
// found both ways counts once. Only texts that share a keyword with the title are scored, through
// by_keyword_, which spares a pass over every text.
std::size_t RecentDids::uses(const std::vector<std::string>& title_words, std::string_view name,
                             std::size_t cap) const {
  if (name.empty()) return std::min(starts_.size(), cap);  // every text holds the empty name
  std::set<std::size_t> used;
  for (const std::string& w : title_words) {
    auto posting = by_keyword_.find(w);
    if (posting == by_keyword_.end()) continue;
    for (std::size_t i : posting->second) {
      if (used.size() >= cap) return cap;
      if (!used.contains(i) && word_overlap(title_words, keywords_[i]) >= 0.67) used.insert(i);
    }
  }
  for (std::size_t at = joined_.find(name); at != std::string::npos && used.size() < cap;) {
    // upper_bound finds the first text that begins after the hit; the one before it holds the hit.
    // With starts 0 and 6, a hit at 7 gives 2 - 1 = text 1.
    const std::size_t i = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
    used.insert(i);
    // The search resumes at the next text, since more hits in this one would not change the count.
    at = i + 1 < starts_.size() ? joined_.find(name, starts_[i + 1]) : std::string::npos;
  }
  return std::min(used.size(), cap);
}

WorkflowMatchContext workflow_match_context(std::string task, const std::vector<std::string>& did_texts) {
  WorkflowMatchContext ctx;
  ctx.task_keywords = keyword_set(task);
  ctx.task_text = similarity_text(task);
  // The move comes after both digests, which still read `task`.
  ctx.task = std::move(task);
  ctx.recent_dids = RecentDids(did_texts);
  return ctx;
}

WorkflowMatch score_workflow(WorkflowDoc doc, const WorkflowMatchContext& ctx) {
  // The document's search score relative to the best one; it stays 0 without search scores, and
  // the check above zero also keeps the division defined.
  double e = 0;
  if (ctx.best_search_score > 0) {
    if (auto it = ctx.search_scores.find(doc.path); it != ctx.search_scores.end()) {
      e = it->second / ctx.best_search_score;
    }
  }

  // The list is complete before the loop, because best_phrase points into it and a later push_back
  // could move the strings.
  std::vector<std::string> phrases = doc.triggers;
  phrases.push_back(doc.title);
  phrases.push_back(dashes_as_spaces(doc.name));
  const std::string& t = ctx.task_text.normalized;
  double d_best = 0;
  const std::string* best_phrase = nullptr;
  for (const std::string& c : phrases) {
    const std::string n = normalize_words(c);
    if (n.empty()) continue;
    // A normalized phrase under 4 bytes earns no full mark for merely occurring in the task, where
    // it could sit inside a longer word.
    const double d = n.size() >= 4 && t.find(n) != std::string::npos ? 1.0 : 0.0;
    const double m = word_overlap(keywords_of(c), ctx.task_keywords);
    const double s = std::max({d, 0.9 * m, text_similarity(ctx.task_text, c)});
    // The strict comparison keeps the earlier phrase on a tie: triggers first, then the title,
    // then the name.
    if (s > d_best) {
      d_best = s;
      best_phrase = &c;
    }
  }

  const std::string doc_text = doc.title + " " + join(doc.triggers, " ") + " " + doc.body;
  const std::vector<std::string> task_words(ctx.task_keywords.begin(), ctx.task_keywords.end());
  const double j = word_overlap(task_words, keyword_set(doc_text));

  const std::vector<std::string> title_words = keywords_of(doc.title);
  // Three uses reach the cap of the bonus.
  const std::size_t p = ctx.recent_dids.uses(title_words, doc.name, 3);

  // The search part is scaled by 2 * j, so a search hit that shares no keyword with the task adds
  // nothing. With p = 3, j = 0.5, e = 1 and d_best = 1 the sum is 0.06 + 0.3 + 0.4 + 0.15 = 0.91.
  const double score = std::min(0.02 * static_cast<double>(p), 0.06) + std::min(2 * j, 1.0) * 0.3 * e +
                       0.4 * d_best + 0.3 * j;
  std::string reason;
  if (d_best >= 0.5 && best_phrase != nullptr) {
    reason = "matches '" + clip_chars(*best_phrase, 40) + "'";
  } else if (e >= 0.5) {
    reason = "text match";
  } else {
    reason = "weak match";
  }
  return WorkflowMatch{std::move(doc), std::move(reason), score};
}

Json rounded_score(double score) {
  if (!std::isfinite(score)) return nullptr;
  const double r = std::round(score * 100) / 100;
  // A huge finite score can overflow when multiplied by 100, so the result is checked again.
  if (!std::isfinite(r)) return nullptr;
  return r;
}

std::vector<Json> also_consider_json(const std::vector<WorkflowMatch>& matches, std::size_t skip, std::size_t limit,
                                     std::string_view idrel_id) {
  const double threshold = 0.3 * 0.75;
  std::vector<Json> out;
  for (std::size_t i = skip; i < matches.size() && out.size() < limit; ++i) {
    const WorkflowMatch& m = matches[i];
    // Written as a negated >= so that a NaN score is skipped too. A low score does not end the
    // loop, so the matches need not be sorted here.
    if (!(m.score >= threshold)) continue;
    out.push_back(Json{{"name", m.doc.title},
                       {"ref", std::string(idrel_id) + "/" + m.doc.path},
                       {"score", rounded_score(m.score)}});
  }
  return out;
}

Json task_match_json(const RecallTaskMatch& match, std::string_view idrel_id) {
  return Json{{"claimed_by", optional_text(match.claimed_by)},
              {"id", match.id},
              {"priority", optional_text(match.priority)},
              {"ref", std::string(idrel_id) + "/tasks.md#" + match.id},
              {"score", rounded_score(match.score)},
              {"title", clip_chars(match.title, 120)}};
}

double task_intent_score(const KeywordSet& intent, const Task& task) {
  return set_overlap(intent, keyword_set(task.title + " " + join(task.notes, " ")));
}

std::vector<HitRef> hit_refs(const std::vector<SearchHit>& hits) {
  std::vector<HitRef> out;
  out.reserve(hits.size());
  for (const SearchHit& h : hits) out.push_back(HitRef{h.path, h.section, h.score});
  return out;
}

std::optional<DecisionEntry> find_by_heading(std::vector<DecisionEntry> entries, std::string_view key) {
  for (DecisionEntry& e : entries) {
    std::string_view h = e.heading;
    while (h.starts_with("### ")) h.remove_prefix(4);
    // Moves the entry out of the by-value list; the view `h` is not used afterwards.
    if (h == key) return std::move(e);
  }
  return std::nullopt;
}

// For a heading "D-4 · x · Use files" the title is "Use files"; any further separators stay in it.
// A missing title or decision line leaves its side empty, but the space between is still written.
std::string decision_match_text(const DecisionEntry& entry) {
  std::string_view title;
  if (const std::size_t first = entry.heading.find(kDot); first != std::string::npos) {
    const std::size_t second = entry.heading.find(kDot, first + kDot.size());
    if (second != std::string::npos) title = std::string_view(entry.heading).substr(second + kDot.size());
  }
  std::string_view decision;
  LineReader reader(entry.body);
  for (std::string_view line; reader.next(line);) {
    if (line.starts_with("Decision: ")) {
      decision = line.substr(10);
      break;
    }
  }
  std::string out(title);
  out.push_back(' ');
  out.append(decision);
  return out;
}

}  // namespace ulvane
