/*
 * Puts lists of records into fixed orders, in place. Most functions pass stable a comparison that
 * returns a negative, zero or positive number, and stable hands it to std::stable_sort, so records
 * that compare equal keep their input order. Scores go through compare_scores_desc, other keys
 * mostly through three_way, whose result is negated for a descending order. Each comparison must
 * stay a consistent ordering, as std::stable_sort requires.
 */
#include "core/formats/sort_orders.hpp"

#include <charconv>
#include <cmath>
#include <compare>
#include <string_view>

namespace ulvane {

namespace {

// A missing priority ranks level with an explicit "p2". The view may point into the argument, so
// it must not outlive it.
std::string_view priority_key(const std::optional<std::string>& p) {
  return p ? std::string_view(*p) : std::string_view("p2");
}

// The task number of an id such as "T-014"; ids that carry no number sort as 0.
std::uint32_t id_number(std::string_view id) {
  // Reads the first run of digits, so "T-014" gives 14. A number too large for 32 bits leaves n at
  // 0.
  std::size_t i = id.find_first_of("0123456789");
  std::uint32_t n = 0;
  if (i != std::string_view::npos) std::from_chars(id.data() + i, id.data() + id.size(), n);
  return n;
}

template <class T, class Cmp>
void stable(std::vector<T>& v, Cmp cmp) {
  std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return cmp(a, b) < 0; });
}

// A plain int can be negated and tested in an if, which lets the comparisons chain their keys.
template <class A>
int three_way(const A& a, const A& b) {
  auto c = a <=> b;
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// NaN and both infinities go after all finite scores and tie with each other. Comparing NaN
// directly would make it look equal to every number, which is no consistent order.
int compare_scores_desc(double a, double b) {
  bool fa = std::isfinite(a);
  bool fb = std::isfinite(b);
  if (fa != fb) return fa ? -1 : 1;
  // Both are finite or both are not by now, so testing one is enough.
  if (!fa || a == b) return 0;
  return a > b ? -1 : 1;
}

void sort_focus_candidates(std::vector<FocusItem>& items) {
  stable(items, [](const FocusItem& a, const FocusItem& b) {
    // Items with a group come before all others, whatever their weight. After this line both have
    // a group or neither has, so the next one may read both.
    if (a.group.has_value() != b.group.has_value()) return a.group ? -1 : 1;
    if (a.group && *a.group != *b.group) return *a.group < *b.group ? -1 : 1;
    if (int c = compare_scores_desc(a.weight, b.weight)) return c;
    if (a.section != b.section) return a.section < b.section ? -1 : 1;
    return three_way(a.key, b.key);
  });
}

void sort_focus_scored(std::vector<DecisionMatch>& matches) {
  stable(matches, [](const DecisionMatch& a, const DecisionMatch& b) {
    if (int c = compare_scores_desc(a.score, b.score)) return c;
    // Among equal scores the higher number comes first: 7 before 5.
    return -three_way(a.number, b.number);
  });
}

void sort_workflow_matches(std::vector<WorkflowMatch>& matches) {
  stable(matches, [](const WorkflowMatch& a, const WorkflowMatch& b) {
    if (int c = compare_scores_desc(a.score, b.score)) return c;
    // The path settles equal scores, so the result does not hang on the input order unless paths
    // are equal too.
    return three_way(a.doc.path, b.doc.path);
  });
}

void sort_workflows_by_name(std::vector<WorkflowDoc>& docs) {
  // The key is the path, not a title.
  stable(docs, [](const WorkflowDoc& a, const WorkflowDoc& b) { return three_way(a.path, b.path); });
}

void sort_group_entries(std::vector<CompressEntry>& entries) {
  stable(entries, [](const CompressEntry& a, const CompressEntry& b) {
    if (a.date != b.date) return a.date < b.date ? -1 : 1;
    return three_way(a.line, b.line);
  });
}

// The reverse of sort_group_entries in both keys, except that entries equal in date and line keep
// their input order in both.
void sort_entries_newest_first(std::vector<CompressEntry>& entries) {
  stable(entries, [](const CompressEntry& a, const CompressEntry& b) {
    if (a.date != b.date) return a.date > b.date ? -1 : 1;
    return -three_way(a.line, b.line);
  });
}

void sort_tasks_by_priority(std::vector<const Task*>& tasks) {
  // Only the pointers move. Tasks of equal priority stay in the order given.
  stable(tasks, [](const Task* a, const Task* b) {
    return three_way(priority_key(a->priority), priority_key(b->priority));
  });
}

void sort_recall_hits(std::vector<RecallTaskMatch>& hits) {
  stable(hits, [](const RecallTaskMatch& a, const RecallTaskMatch& b) {
    if (int c = compare_scores_desc(a.score, b.score)) return c;
    if (int c = three_way(priority_key(a.priority), priority_key(b.priority))) return c;
    // Compared as numbers, so "T-9" comes before "T-10"; as text it would come after.
    return three_way(id_number(a.id), id_number(b.id));
  });
}

void sort_log_matches_newest_first(std::vector<LogLineMatch>& lines) {
  // Compares the whole line as text, descending; path and score play no part.
  stable(lines, [](const LogLineMatch& a, const LogLineMatch& b) { return -three_way(a.line, b.line); });
}

void sort_log_matches_by_score(std::vector<LogLineMatch>& lines) {
  stable(lines, [](const LogLineMatch& a, const LogLineMatch& b) { return compare_scores_desc(a.score, b.score); });
}

void sort_kept_log_lines_newest_first(std::vector<std::pair<std::string, std::string>>& path_lines) {
  using P = std::pair<std::string, std::string>;
  // Only the second text, the line, decides; equal lines from different paths keep their order.
  stable(path_lines, [](const P& a, const P& b) { return -three_way(a.second, b.second); });
}

void sort_by_two_texts(std::vector<WorkflowEntry>& entries) {
  stable(entries, [](const WorkflowEntry& a, const WorkflowEntry& b) {
    if (int c = three_way(a.name, b.name)) return c;
    return three_way(a.title, b.title);
  });
}

// Byte order, so "B" comes before "a".
void sort_strings(std::vector<std::string>& texts) { std::stable_sort(texts.begin(), texts.end()); }

void sort_by_name(std::vector<const std::string*>& texts) {
  // Compares the texts pointed to, not the addresses, so no pointer may be null.
  std::stable_sort(texts.begin(), texts.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
}

}  // namespace ulvane
