/*
 * Reads an Idrel's workflow files into docs and ranks them against a sentence of work.
 * match_workflows parses the files first, then builds one scoring context from the request and the
 * recent "did" texts, and adds the index scores to it. That context must be complete before the
 * first doc is scored, because every doc is scored against the same one. best_workflow_match takes
 * the top of the sorted result and turns a low score or an error into no match.
 */
#include "core/packs/workflows.hpp"

#include <algorithm>
#include <filesystem>

#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/idrel_path.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/line_reader.hpp"
#include "core/formats/list_builders.hpp"
#include "core/formats/shaping.hpp"
#include "core/formats/sort_orders.hpp"
#include "core/library/engine.hpp"
#include "core/packs/keywords.hpp"
#include "core/packs/matching.hpp"
#include "core/packs/pack_reads.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";

enum class SectionRole { steps, gotchas, notes, other };

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters pass through unchanged and no
// locale plays a part.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Some titles match by prefix and others only whole: "Steps to release" is a steps section, while
// "How" is one and "How it works" falls to other. The title is lowered first, so the words here
// must be lower case.
SectionRole role_of(std::string_view title) {
  const std::string t = ascii_lowered(title);
  if (t.starts_with("steps") || t == "procedure" || t == "how") return SectionRole::steps;
  for (std::string_view p : {"gotcha", "watch", "pitfall", "careful"}) {
    if (t.starts_with(p)) return SectionRole::gotchas;
  }
  if (t.starts_with("notes")) return SectionRole::notes;
  return SectionRole::other;
}

// Double quotes go before single ones, and a quote at one end is removed even without a partner:
// "'a'" in double quotes becomes a.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
  return s;
}

// Splits a log line at " · " into at most `n` pieces.
std::vector<std::string_view> split_dots(std::string_view line, std::size_t n) {
  std::vector<std::string_view> out;
  // Stops while one place is left, so the last piece keeps any further separators: with n = 4, "a
  // · b · c · d · e" gives a, b, c and "d · e".
  while (out.size() + 1 < n) {
    const std::size_t at = line.find(kDot);
    if (at == std::string_view::npos) break;
    out.push_back(line.substr(0, at));
    line.remove_prefix(at + kDot.size());
  }
  out.push_back(line);
  return out;
}

}  // namespace

std::vector<std::string> workflow_triggers(std::string_view content) {
  std::vector<std::string> out;
  const std::optional<std::size_t> span = frontmatter_span(content);
  if (!span) return out;
  // True only between a bare "triggers:" and the first line that is not a "- " item. Without it,
  // the items of other frontmatter lists would be taken as triggers.
  bool open = false;
  LineReader reader(content.substr(0, *span));
  for (std::string_view raw; reader.next(raw);) {
    const std::string_view line = trim_white_space(raw);
    if (line.starts_with("triggers:")) {
      // 9 is the length of "triggers:". Text after it is an inline list and closes the block at
      // once; nothing after it leaves the block open for the lines below.
      const std::string_view rest = trim_white_space(line.substr(9));
      open = true;
      if (!rest.empty()) {
        for (std::string& item : parse_inline_list(rest)) out.push_back(std::move(item));
        open = false;
      }
    } else if (open && line.starts_with("- ")) {
      out.emplace_back(strip_quotes(trim_white_space(line.substr(2))));
    } else {
      open = false;
    }
  }
  // Blank entries are dropped here for both list forms, for example an item that held nothing but
  // quotes.
  std::erase_if(out, [](const std::string& t) { return trim_white_space(t).empty(); });
  return out;
}

// A plain substring search, so a word may match inside a longer one, as "avoid" does in
// "avoidable". The space after "never" and "must" keeps "nevertheless" and "mustard" from
// matching.
bool is_gotcha_line(std::string_view line) {
  const std::string l = ascii_lowered(line);
  for (std::string_view w : {"gotcha", "careful", "watch out", "don't", "do not", "never ", "avoid", "warning",
                             "beware", "must "}) {
    if (l.find(w) != std::string::npos) return true;
  }
  return false;
}

WorkflowDoc parse_workflow(std::string_view path, std::string_view content) {
  WorkflowDoc doc;
  doc.path = std::string(path);
  // Name and fallback title come from the path: "workflows/fix-login.md" gives the name
  // "fix-login" and, without a "# " line, the title "fix login". 10 is the length of "workflows/".
  std::string_view name = path;
  while (name.starts_with("workflows/")) name.remove_prefix(10);
  while (name.ends_with(".md")) name.remove_suffix(3);
  doc.name = std::string(name);

  const SectionDoc sections = parse_sections(content);
  LineReader lines(content);
  std::optional<std::string> title;
  for (std::string_view line; lines.next(line);) {
    if (line.starts_with("# ")) {
      title = std::string(trim_white_space(line.substr(2)));
      break;
    }
  }
  if (title) {
    doc.title = std::move(*title);
  } else {
    doc.title = doc.name;
    std::replace(doc.title.begin(), doc.title.end(), '-', ' ');
  }

  for (const Section& s : sections.sections) {
    const SectionRole role = role_of(s.title);
    if (role == SectionRole::other) continue;
    // Steps and gotchas sections keep all their bullets. A notes section adds only the bullets
    // that read as warnings; its others reach the doc through the body alone.
    for (std::string& item : workflow_bullets(s.body)) {
      if (role == SectionRole::steps) {
        doc.steps.push_back(std::move(item));
      } else if (role == SectionRole::gotchas || is_gotcha_line(item)) {
        doc.gotchas.push_back(std::move(item));
      }
    }
  }
  // A step that warns is listed as a gotcha too and keeps its place among the steps. This runs
  // after all sections are read, so a gotchas section below the steps is already there for the
  // duplicate check.
  for (const std::string& step : doc.steps) {
    if (is_gotcha_line(step) && std::find(doc.gotchas.begin(), doc.gotchas.end(), step) == doc.gotchas.end()) {
      doc.gotchas.push_back(step);
    }
  }
  // Without frontmatter the offset is 0 and the body is the whole text.
  const std::size_t body_at = frontmatter_span(content).value_or(0);
  doc.body = std::string(content.substr(body_at));
  doc.triggers = workflow_triggers(content);
  return doc;
}

std::vector<std::string> recent_did_texts(const Engine& engine, std::string_view idrel_id) {
  std::vector<std::string> out;
  const std::vector<std::string> months = log_month_names(engine, idrel_id);
  // The size check also guards the unsigned subtraction, which would wrap with fewer than three
  // months. Five months give from = 2, so entries 2, 3 and 4 are read.
  const std::size_t from = months.size() > 3 ? months.size() - 3 : 0;
  for (std::size_t i = from; i < months.size(); ++i) {
    // A month that cannot be read counts as empty and adds no texts.
    const std::string text = read_idrel_text(engine, idrel_id, log_folder_rel(months[i])).value_or(std::string());
    LineReader reader(text);
    for (std::string_view line; reader.next(line);) {
      if (!line.starts_with("- ")) continue;
      // The kind is the third piece: "- x · y · did · fixed a · b" yields "fixed a · b", since the
      // fourth piece is not split further.
      const std::vector<std::string_view> pieces = split_dots(line, 4);
      if (pieces.size() == 4 && trim_white_space(pieces[2]) == "did") out.emplace_back(pieces[3]);
    }
  }
  return out;
}

Result<std::vector<WorkflowMatch>> match_workflows(Engine& engine, std::string_view idrel_id,
                                                   std::string_view request) {
  namespace fs = std::filesystem;
  std::vector<WorkflowDoc> docs;
  std::error_code ec;
  // A folder that is missing or cannot be opened sets ec and leaves docs empty, which ends in an
  // empty result and not in an error.
  fs::directory_iterator it(idrel_workflows_dir(engine.root(), idrel_id), ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string file = entry_name(*it);
      if (!is_markdown_path(file) || file.starts_with(".")) continue;
      const std::string path = std::string(kWorkflowsDir) + "/" + file;
      // Kept apart from ec, so a failed type check skips this one entry and does not end the walk.
      std::error_code type_ec;
      if (!fs::is_regular_file(it->path(), type_ec)) continue;
      std::optional<std::string> content = read_idrel_text(engine, idrel_id, path);
      if (!content) continue;
      docs.push_back(parse_workflow(path, *content));
    }
  }
  // Directory iteration has no defined order; sorting here gives the scoring the same input order
  // on every run.
  sort_workflows_by_name(docs);
  std::vector<WorkflowMatch> matches;
  if (docs.empty()) return matches;

  WorkflowMatchContext ctx = workflow_match_context(std::string(request), recent_did_texts(engine, idrel_id));
  if (engine.index) {
    // The keywords come first and the raw request follows: keywords "deploy" and "app" with the
    // request "deploy the app" give "deploy app deploy the app".
    std::string query;
    for (const std::string& k : ctx.task_keywords) query += k + " ";
    query += request;
    auto hits = engine.index->search_index(query, idrel_id, "workflow", 40, {" OR "});
    if (!hits) return fail(hits.error());
    for (const SearchHit& h : *hits) {
      // One path can come back in several hits; it keeps its highest score, and no score falls
      // below 0.
      auto [slot, added] = ctx.search_scores.try_emplace(h.path, 0.0);
      slot->second = std::max(slot->second, h.score);
    }
    for (const auto& [path, score] : ctx.search_scores) ctx.best_search_score = std::max(ctx.best_search_score, score);
  }
  matches.reserve(docs.size());
  for (WorkflowDoc& doc : docs) matches.push_back(score_workflow(std::move(doc), ctx));
  sort_workflow_matches(matches);
  return matches;
}

std::optional<WorkflowMatch> best_workflow_match(Engine& engine, std::string_view idrel_id, std::string_view text) {
  if (trim_white_space(text).size() < 3) return std::nullopt;
  auto matches = match_workflows(engine, idrel_id, text);
  // The matches are sorted best first, so looking at the first is enough. The negated comparison
  // also turns away a score that is not a number.
  if (!matches || matches->empty() || !((*matches)[0].score >= 0.3)) return std::nullopt;
  return std::move((*matches)[0]);
}

}  // namespace ulvane
