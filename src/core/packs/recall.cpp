/*
 * Answers a recall request: given a task sentence, it gathers the fitting workflow, open tasks,
 * decisions, log lines and rules into one JSON reply with a readable text. handle_idrel_recall
 * first picks the workflow, because the keywords of its title widen every later lookup except the
 * one for tasks. It stores the request once in a RecallRequest that the helpers only read.
 * Searches in the index find candidates, but log lines and decisions are then read from the files
 * on disk. The text is rendered last, from the finished reply.
 */
#include "core/packs/recall.hpp"

#include <fmt/format.h>

#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/decisions.hpp"
#include "core/formats/line_reader.hpp"
#include "core/formats/list_builders.hpp"
#include "core/formats/sort_orders.hpp"
#include "core/library/engine.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/packs/matching.hpp"
#include "core/packs/pack_reads.hpp"
#include "core/packs/workflows.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";

// What one call works with, built once.
struct RecallRequest {
  std::string id;
  std::string line;  // the task line
  std::size_t limit = 5;
  // Keywords of the task line; `words` holds the same ones as a list for the overlap functions.
  KeywordSet set;
  std::vector<std::string> words;   // the set's members in byte order
  std::optional<WorkflowMatch> workflow;
  // Keywords of the chosen workflow's title, empty when none was chosen.
  std::vector<std::string> title_words;
  std::string search_text;
};

// s against the request words, raised by the workflow's title words (times `title_factor`).
double request_overlap(const RecallRequest& r, const KeywordSet& set, double title_factor) {
  double s = word_overlap(r.words, set);
  if (r.workflow) s = std::max(s, title_factor * word_overlap(r.title_words, set));
  return s;
}

std::string text_of(const Json& entry, std::string_view key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An empty result can mean that no line has the prefix or that nothing follows it;
// has_line_starting tells the two apart.
std::string first_line_rest(std::string_view body, std::string_view prefix) {
  LineReader reader(body);
  for (std::string_view line; reader.next(line);) {
    if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
  }
  return {};
}

bool has_line_starting(std::string_view body, std::string_view prefix) {
  LineReader reader(body);
  for (std::string_view line; reader.next(line);) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

Result<std::vector<Json>> related_decisions(Engine& engine, const RecallRequest& r) {
  // Twice the limit is asked for because hits whose section does not start with "D-" are dropped
  // below.
  auto hits = engine.index->search_index(r.search_text, r.id, "decision", 2 * r.limit, {" OR "});
  if (!hits) return fail(hits.error());
  std::vector<Json> out;
  for (const SearchHit& h : *hits) {
    if (!h.section.starts_with("D-") || out.size() >= r.limit) continue;
    const std::string text = read_idrel_text(engine, r.id, kDecisionsMd).value_or(std::string());
    std::string decision;
    // The hit's section must equal a heading in the file. If it does not, for instance because the
    // index is behind the file, the snippet from the index stands in.
    if (auto entry = find_by_heading(parse_decisions(text), h.section)) {
      decision = first_line_rest(entry->body, "Decision: ");
      if (has_line_starting(entry->body, "Superseded by: ")) {
        decision += fmt::format(" (superseded by {})", first_line_rest(entry->body, "Superseded by: "));
      }
    } else {
      decision = one_line(h.snippet);
    }
    // The id is the section up to its first space; without a space it is the whole section.
    const std::string id = h.section.substr(0, h.section.find(' '));
    out.push_back(Json{{"decision", clip_chars(decision, 220)},
                       {"id", id},
                       {"ref", fmt::format("{}/decisions.md#{}", r.id, h.section)},
                       {"title", h.section}});
  }
  return out;
}

// Gives the part of a ref after the "#": "log/summary.md" becomes "summary".
std::string month_of(std::string_view path) {
  while (path.starts_with("log/")) path.remove_prefix(4);
  while (path.ends_with(".md")) path.remove_suffix(3);
  return std::string(path);
}

// The third " · " field of a log line, trimmed; empty with fewer than three fields.
std::string_view log_kind(std::string_view line) {
  // Drops two fields, so "- 10:00 · bot · found · text" gives "found". The result is a view into
  // `line` and must not outlive it.
  for (int i = 0; i < 2; ++i) {
    const std::size_t at = line.find(kDot);
    if (at == std::string_view::npos) return {};
    line.remove_prefix(at + kDot.size());
  }
  return trim_white_space(line.substr(0, line.find(kDot)));
}

// The index only tells which log files to open. Each entry line of those files is then scored
// afresh, so a line can be kept even if the search did not return it.
Status last_time_lines(Engine& engine, const RecallRequest& r, std::vector<Json>& last_time,
                       std::vector<Json>& gotchas) {
  auto hits = engine.index->search_index(r.search_text, r.id, "log", 30, {" OR "});
  if (!hits) return fail(hits.error());
  std::vector<std::string> paths;
  for (const SearchHit& h : *hits) {
    // Several hits can lie in one file; listing each path once keeps its lines from being scored
    // and shown twice.
    if (std::find(paths.begin(), paths.end(), h.path) == paths.end()) paths.push_back(h.path);
  }
  std::vector<LogLineMatch> kept;
  for (const std::string& path : paths) {
    const std::string text = read_idrel_text(engine, r.id, path).value_or(std::string());
    LineReader reader(text);
    for (std::string_view line; reader.next(line);) {
      if (!line.starts_with("- ")) continue;
      const double score = request_overlap(r, keyword_set(line), 0.9);
      // The bound sits just above one third, so an overlap of exactly 1/3 is not enough.
      if (score >= 0.34) kept.push_back(LogLineMatch{path, std::string(line), score});
    }
  }
  sort_log_matches_newest_first(kept);
  // The score sort must be the last one before the cut, so that the cut drops the lowest scores.
  // The sort after it puts the remaining lines back in order of time.
  sort_log_matches_by_score(kept);
  if (kept.size() > r.limit) kept.resize(r.limit);
  sort_log_matches_newest_first(kept);
  for (const LogLineMatch& m : kept) {
    const std::string ref = fmt::format("{}/{}#{}", r.id, m.path, month_of(m.path));
    last_time.push_back(Json{{"line", std::string(strip_dash_marker(m.line))}, {"ref", ref}});
    const std::string_view kind = log_kind(m.line);
    // Such lines appear twice in the reply: under last_time and, as long as there is room, as a
    // gotcha with the same ref.
    if ((kind == "found" || kind == "blocked") && gotchas.size() < r.limit) {
      gotchas.push_back(Json{{"from", "log"}, {"ref", ref}, {"text", std::string(log_entry_text(m.line).value_or(m.line))}});
    }
  }
  return {};
}

std::vector<Json> rule_gotchas(const Engine& engine, const RecallRequest& r) {
  const SectionDoc doc = parse_sections(read_idrel_text(engine, r.id, kIdrelMd).value_or(std::string()));
  std::vector<Json> out;
  // A missing file reads as empty text, has no Rules section and so gives no gotchas.
  const std::optional<std::size_t> at = find_section(doc, "Rules");
  if (!at) return out;
  for (const std::string& item : workflow_bullets(section_text(doc.sections[*at].body))) {
    if (out.size() >= 3) break;
    // Any overlap at all is enough for a rule, and the workflow's title words count in full here.
    if (request_overlap(r, keyword_set(item), 1.0) > 0) {
      out.push_back(Json{{"from", "rules"}, {"ref", r.id + "/idrel.md#Rules"}, {"text", item}});
    }
  }
  return out;
}

std::vector<Json> matching_tasks(const Engine& engine, const RecallRequest& r) {
  std::vector<Json> out;
  auto board = read_idrel_board(engine, r.id);
  // A request without keywords matches no task, so the board is not walked.
  if (!board || r.words.empty()) return out;
  // Read once, so that all claims are judged at the same moment.
  const LocalTime now = engine.local_now();
  std::vector<RecallTaskMatch> matches;
  for (const Task* t : collect_refs(board->open)) {
    if (auto m = task_match_for_recall(r.words, r.set, now, *t)) matches.push_back(std::move(*m));
  }
  sort_recall_hits(matches);
  for (std::size_t i = 0; i < matches.size() && i < 3; ++i) out.push_back(task_match_json(matches[i], r.id));
  return out;
}

// Builds the text from the finished reply, so the text and the JSON cannot disagree. The reply
// must already hold all the lists used here, since they are looked up by key without a check; an
// empty list drops its whole heading.
std::string render_recall(const RecallRequest& r, std::string_view title, const Json& reply) {
  std::string out = fmt::format("# Recall: {}\nIdrel: {} ({})\n", r.line, title, r.id);
  if (r.workflow) {
    const WorkflowDoc& doc = r.workflow->doc;
    out += fmt::format("\n## Workflow: {} ({}/{})\n", doc.title, r.id, doc.path);
    for (std::size_t i = 0; i < doc.steps.size(); ++i) out += fmt::format("{}. {}\n", i + 1, doc.steps[i]);
    if (doc.steps.empty()) out += "(no steps written yet; add them with idrel_write when you finish)\n";
  } else {
    out += "\nNo workflow matches this yet. If you work one out, save it with idrel_write (workflows/<name>.md) and "
           "add a triggers: list.\n";
  }
  if (!reply["gotchas"].empty()) {
    out += "\n## Gotchas and rules\n";
    for (const Json& g : reply["gotchas"]) out += fmt::format("- {} ({})\n", text_of(g, "text"), text_of(g, "ref"));
  }
  if (!reply["tasks"].empty()) {
    out += "\n## Open tasks that match\n";
    for (const Json& t : reply["tasks"]) {
      out += fmt::format("- {} {}", text_of(t, "id"), text_of(t, "title"));
      if (t["priority"].is_string()) out += fmt::format(" \xC2\xB7 {}", t["priority"].get<std::string>());
      if (t["claimed_by"].is_string()) {
        out += fmt::format(" (claimed by {})", t["claimed_by"].get<std::string>());
      } else {
        out += " (claim it with task_claim)";
      }
      out += "\n";
    }
  }
  if (!reply["decisions"].empty()) {
    out += "\n## Related decisions\n";
    for (const Json& d : reply["decisions"]) {
      out += fmt::format("- {}: {} ({})\n", text_of(d, "title"), text_of(d, "decision"), text_of(d, "ref"));
    }
  }
  if (!reply["last_time"].empty()) {
    out += "\n## Last time\n";
    for (const Json& l : reply["last_time"]) out += fmt::format("- {} ({})\n", text_of(l, "line"), text_of(l, "ref"));
  }
  if (!reply["also_consider"].empty()) {
    const std::vector<std::string> names = names_of(reply["also_consider"].get<std::vector<Json>>());
    std::string joined;
    // The separator goes before each name but the first.
    for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? std::string(kDot) : std::string()) + names[i];
    out += fmt::format("\nAlso close: {}\n", joined);
  }
  out += "\nLog as you go (idrel_log) and call idrel_handoff at the end.\n";
  return out;
}

}  // namespace

// Compares both ways: the request's words against the task's title and notes, and the title's
// words against the request. The second lets a short title match a long request: with a = 0.2 and
// b = 1 the score is 0.9.
std::optional<RecallTaskMatch> task_match_for_recall(const std::vector<std::string>& request_words,
                                                     const KeywordSet& request, LocalTime now, const Task& task) {
  std::string text = task.title + " ";
  for (std::size_t i = 0; i < task.notes.size(); ++i) text += (i ? " " : "") + task.notes[i];
  const double a = prefix_overlap(request_words, keyword_set(text));
  const double b = prefix_overlap(keywords_of(task.title), request);
  const double score = std::max(a, 0.9 * b);
  if (!(score >= 0.34)) return std::nullopt;
  std::optional<std::string> holder;
  // Only a live claim names a holder; with an expired one the task is shown as free to claim.
  if (auto claim = live_claim(task, now)) holder = claim->bot;
  return RecallTaskMatch{task_id(task.number), task.title, task.priority, score, std::move(holder)};
}

// Returns exactly one name per value, in order; a value without a usable name gives an empty
// string.
std::vector<std::string> names_of(const std::vector<Json>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const Json& v : values) out.push_back(v.is_object() ? text_of(v, "name") : std::string());
  return out;
}

// Relies on the matches being sorted best first. A top match of 0.28 is too weak to be the
// workflow but passes the 0.225 bound for runners-up, so it is not skipped and shows up there
// instead.
RecallWorkflows recall_workflows(const std::vector<WorkflowMatch>& matches, std::string_view idrel_id) {
  RecallWorkflows out;
  if (!matches.empty() && matches[0].score >= 0.3) out.workflow = matches[0];
  out.also_consider = also_consider_json(matches, out.workflow ? 1 : 0, 2, idrel_id);
  return out;
}

Result<Json> handle_idrel_recall(Engine& engine, const RecallIn& in) {
  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  RecallRequest r;
  r.id = idrel->id;
  r.line = one_line(in.task);
  if (r.line.empty()) return fail(CoreError::invalid("task is empty. Say what you are about to do, in a sentence."));
  // No limit means 5, 0 is raised to 1, and 50 is cut to 20. The minimum is taken in 64 bits
  // before the cast, so a huge value cannot wrap on a narrower size type.
  r.limit = !in.limit ? 5 : *in.limit == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(*in.limit, 20));

  // Must come before the search text is built, because the title of the chosen workflow adds words
  // to it.
  auto matches = match_workflows(engine, r.id, r.line);
  if (!matches) return fail(matches.error());
  RecallWorkflows picked = recall_workflows(*matches, r.id);
  r.workflow = std::move(picked.workflow);
  const std::vector<Json> also = std::move(picked.also_consider);

  r.set = keyword_set(r.line);
  r.words.assign(r.set.begin(), r.set.end());
  if (r.workflow) r.title_words = keywords_of(r.workflow->doc.title);
  std::string joined;
  for (const auto* list : {&r.words, &r.title_words}) {
    for (const std::string& w : *list) joined += (joined.empty() ? "" : " ") + w;
  }
  // Keywords of the request and the title come first, then the line itself. Without keywords the
  // line alone is searched, so the query is never empty.
  r.search_text = joined.empty() ? r.line : joined + " " + r.line;

  std::vector<Json> decisions, last_time, gotchas;
  // Without an index the reply still carries the workflow, tasks and rules; decisions and
  // last_time stay empty.
  if (engine.index) {
    auto d = related_decisions(engine, r);
    if (!d) return fail(d.error());
    decisions = std::move(*d);
    if (auto ok = last_time_lines(engine, r, last_time, gotchas); !ok) return fail(ok.error());
  }
  Json workflow = nullptr;
  if (r.workflow) {
    const WorkflowDoc& doc = r.workflow->doc;
    const std::string ref = r.id + "/" + doc.path;
    for (const std::string& g : doc.gotchas) {
      // Gotchas from the log already count toward the limit: with a limit of 5 and 3 from the log,
      // 2 from the workflow still fit. They go in ahead of the log's.
      if (gotchas.size() >= r.limit) break;
      gotchas.insert(gotchas.begin(), Json{{"from", "workflow"}, {"ref", ref}, {"text", g}});
    }
    workflow = Json{{"name", doc.title},     {"path", doc.path},         {"ref", ref},
                    {"score", rounded_score(r.workflow->score)}, {"steps", doc.steps},
                    {"triggers", doc.triggers}, {"why", r.workflow->reason}};
  }
  // Rules are added after the limit was applied, so up to three more can follow: at most 8 in all
  // with a limit of 5.
  for (Json& rule : rule_gotchas(engine, r)) gotchas.push_back(std::move(rule));

  // `workflow` stays null when no match was strong enough, and the key is still present.
  Json reply{{"ok", true},
             {"idrel", r.id},
             {"task", r.line},
             {"workflow", std::move(workflow)},
             {"also_consider", also},
             {"tasks", matching_tasks(engine, r)},
             {"decisions", std::move(decisions)},
             {"gotchas", std::move(gotchas)},
             {"last_time", std::move(last_time)}};
  reply["text"] = render_recall(r, idrel->title, reply);
  return reply;
}

}  // namespace ulvane
