/*
 * Builds a short working context for one stated intent. The handler picks the Idrel and checks
 * access, gather_focus collects a fixed frame (claimed tasks, next steps, rules) and a list of
 * scored optional items, and fit_focus renders them within the budget. The frame is fitted first,
 * and items are considered only if it needed no cut. Each trial is measured on the output of
 * render_focus, so headings and the omission note count too. Item keys tie the stages together:
 * they name what was kept, dropped and summarized.
 */
#include "core/packs/focus.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/base/caller.hpp"
#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/decisions.hpp"
#include "core/formats/line_reader.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/list_builders.hpp"
#include "core/formats/sort_orders.hpp"
#include "core/library/bot_access.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/engine.hpp"
#include "core/library/pending_writes.hpp"
#include "core/ops/access_check.hpp"
#include "core/packs/idrel_model.hpp"
#include "core/packs/matching.hpp"
#include "core/packs/pack_reads.hpp"
#include "core/packs/token_budget.hpp"
#include "core/packs/workflows.hpp"
#include "core/store/library_files.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";
constexpr std::string_view kWhichProject =
    "Which project? Pass project (an Idrel id or title); call idrel_list to see them.";

// The time of day of a lease text: between its first space and the next; all of it without a space.
std::string until_of(std::string_view lease) {
  // A lease of "2030-01-02 14:30 x" gives "14:30"; with no second space, the find returns npos and
  // the rest is taken whole.
  const std::size_t sp = lease.find(' ');
  if (sp == std::string_view::npos) return std::string(lease);
  const std::string_view rest = lease.substr(sp + 1);
  return std::string(rest.substr(0, rest.find(' ')));
}

// True when either name holds a claim that is still live. Pass the same name twice to test for one
// bot.
bool holds_live_claim(const TaskBoard& board, LocalTime now, std::string_view a, std::string_view b) {
  for (const Task* t : collect_refs(board.open)) {
    if (auto c = live_claim(*t, now); c && (c->bot == a || c->bot == b)) return true;
  }
  return false;
}

// Drops the error on purpose: an id remembered by a session may no longer resolve, and the caller
// then moves on to its next way of finding the Idrel.
std::optional<ResolvedIdrel> try_resolve(const Engine& engine, std::string_view id) {
  auto r = resolve_idrel(engine, id);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// "### A · B · Use SQLite" gives "Use SQLite"; a heading without the dot separator is returned
// whole, minus its "### ".
std::string last_dot_piece(std::string_view heading) {
  while (heading.starts_with("### ")) heading.remove_prefix(4);
  const std::size_t at = heading.rfind(kDot);
  return std::string(at == std::string_view::npos ? heading : heading.substr(at + kDot.size()));
}

// The remainder of the first line with this prefix, or an empty string when no line has it.
std::string line_rest(std::string_view body, std::string_view prefix) {
  LineReader reader(body);
  for (std::string_view line; reader.next(line);) {
    if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
  }
  return {};
}

bool superseded(std::string_view body) {
  LineReader reader(body);
  for (std::string_view line; reader.next(line);) {
    // The prefix is itself 15 characters, so a line with nothing after it counts too.
    if (line.size() >= 15 && line.starts_with("Superseded by: ")) return true;
  }
  return false;
}

// Scores decisions by the words they share with the intent and refines that with the index. A
// missing decisions file reads as empty text; a failed search is returned as an error, while an
// absent index only leaves the refinement out.
Status add_decisions(Engine& engine, const FocusMaterial& m, const KeywordSet& intent, std::vector<FocusItem>& items) {
  const std::vector<DecisionEntry> entries =
      parse_decisions(read_idrel_text(engine, m.idrel, kDecisionsMd).value_or(std::string()));
  std::map<std::string, double, std::less<>> relevance;
  if (engine.index && !intent.empty()) {
    std::string query;
    for (const std::string& k : intent) query += (query.empty() ? "" : " ") + k;
    // The words are joined by OR, so a decision can match on some of them.
    auto hits = engine.index->search_index(query, m.idrel, "decision", 12, {" OR "});
    if (!hits) return fail(hits.error());
    double top = 0;
    for (const SearchHit& h : *hits) top = std::max(top, h.score);
    // Scores are divided by the best one, which makes the top hit 1; the guard avoids dividing by
    // zero.
    if (top > 0) {
      for (const SearchHit& h : *hits) {
        // The part of the section before its first space has to equal decision_id_text for the
        // lookup below to find it.
        const std::string key = h.section.substr(0, h.section.find(' '));
        auto [slot, added] = relevance.try_emplace(key, h.score / top);
        // Several hits can fall in the same decision; the strongest counts.
        if (!added) slot->second = std::max(slot->second, h.score / top);
      }
    }
  }
  std::vector<DecisionMatch> kept;
  for (const DecisionEntry& e : entries) {
    if (superseded(e.body)) continue;
    const std::string id = decision_id_text(e.number);
    const std::string title = last_dot_piece(e.heading);
    const std::string decision = line_rest(e.body, "Decision: ");
    const std::string why = line_rest(e.body, "Why: ");
    const double s = set_overlap(intent, keyword_set(title + " " + decision + " " + why));
    // An index hit alone does not admit a decision: it must share a keyword with the intent.
    if (!(s > 0)) continue;
    auto rel = relevance.find(id);
    // An overlap of 0.5 on the top index hit gives 0.35 + 0.3 = 0.65, and the item's score below
    // becomes 0.65 * 0.55 + 0.35 = 0.7075.
    const double score = 0.7 * s + 0.3 * (rel == relevance.end() ? 0.0 : rel->second);
    kept.push_back(DecisionMatch{score, e.number,
                                 fmt::format("- {} {}: {}", id, clip_chars(title, 60), clip_chars(decision, 140))});
  }
  sort_focus_scored(kept);
  for (std::size_t i = 0; i < kept.size() && i < 3; ++i) {
    items.push_back(FocusItem{decision_id_text(kept[i].number), kept[i].line, kept[i].score * 0.55 + 0.35,
                              std::nullopt, FocusSection::Decisions});
  }
  return {};
}

void add_blockers(const Engine& engine, const FocusMaterial& m, const KeywordSet& intent, std::vector<FocusItem>& items) {
  const std::vector<std::string> months = log_month_names(engine, m.idrel);
  std::vector<std::string> lines;
  // Starts at the last two names of the list: with five months, i begins at 3. The size test
  // prevents unsigned wraparound when there are fewer than two.
  for (std::size_t i = months.size() > 2 ? months.size() - 2 : 0; i < months.size(); ++i) {
    const std::string text = read_idrel_text(engine, m.idrel, log_folder_rel(months[i])).value_or(std::string());
    LineReader reader(text);
    for (std::string_view line; reader.next(line);) {
      if (!line.starts_with("- ")) continue;
      std::vector<std::string_view> pieces;
      std::string_view rest = line;
      // Splitting stops after three separators, so a message that contains " · " itself stays
      // whole in the fourth piece. Entries with fewer pieces are skipped below.
      while (pieces.size() < 3) {
        const std::size_t at = rest.find(kDot);
        if (at == std::string_view::npos) break;
        pieces.push_back(rest.substr(0, at));
        rest.remove_prefix(at + kDot.size());
      }
      pieces.push_back(rest);
      if (pieces.size() != 4 || trim_white_space(pieces[2]) != "blocked") continue;
      std::string_view date = strip_dash_marker(pieces[0]);
      // Keeps only the first word after the dash, which leaves out a time that follows the date.
      date = date.substr(0, date.find(' '));
      lines.push_back(fmt::format("{} ({})", trim_white_space(pieces[3]), date));
    }
  }
  sort_strings(lines);
  for (std::size_t i = 0; i < 3 && i < lines.size(); ++i) {
    const std::string& line = lines[lines.size() - 1 - i];
    // The blockers share one key so that omitted_list can count them. Each later one loses 0.03:
    // with an overlap of 0.5, the first scores 0.65 and an equal second 0.62.
    items.push_back(FocusItem{"blocked", "- Blocked: " + clip_chars(line, 130),
                              0.5 + 0.3 * set_overlap(intent, keyword_set(line)) - 0.03 * static_cast<double>(i),
                              std::nullopt, FocusSection::Conflicts});
  }
}

// Writes to two places: the bot's own claims go into m as frame lines, while conflicts and a
// suggestion become items that may be dropped. Without a readable board it adds nothing.
void add_tasks(const Engine& engine, const Caller& caller, FocusMaterial& m, const KeywordSet& intent,
               std::vector<FocusItem>& items) {
  const std::optional<TaskBoard> board = read_idrel_board(engine, m.idrel);
  if (!board) return;
  const LocalTime now = engine.local_now();
  const std::vector<const Task*> tasks = collect_refs(board->open);
  const std::string pack_slug = slugify(m.bot);
  const std::string caller_slug = slugify(caller.bot);
  // One name is chosen for the whole board: the bot named in the request if it holds a live claim,
  // otherwise the caller. A live claim under any other name is treated as somebody else's.
  const std::string claim_name = holds_live_claim(*board, now, pack_slug, pack_slug) ? pack_slug : caller_slug;
  for (const Task* t : tasks) {
    const std::optional<Claim> claim = live_claim(*t, now);
    if (!claim) continue;
    const std::string id = task_id(t->number);
    if (claim->bot == claim_name) {
      // A third claim of the same bot is skipped here rather than reported as a conflict.
      if (m.claimed_ids.size() >= 2) continue;
      m.claimed_lines.push_back(
          fmt::format("- {} {} (claimed by you until {})", id, clip_chars(t->title, 100), until_of(claim->until)));
      // The two-space indent matters: shrink_frame recognizes these note lines by it when it drops
      // task details.
      for (std::size_t i = 0; i < t->notes.size() && i < 2; ++i) {
        m.claimed_lines.push_back("  " + clip_chars(t->notes[i], 120));
      }
      m.claimed_ids.push_back(id);
    } else {
      const double s = task_intent_score(intent, *t);
      // Other bots' tasks are mentioned only when they are close to the intent; a score of 0.5
      // ranks the warning at 0.8.
      if (s >= 0.34) {
        items.push_back(FocusItem{"conflict " + id,
                                  fmt::format("- {} {} is claimed by {} until {}; don't duplicate it.", id,
                                              clip_chars(t->title, 70), claim->bot, until_of(claim->until)),
                                  0.7 + 0.2 * s, std::nullopt, FocusSection::Conflicts});
      }
    }
  }
  // A bot that already has claimed work gets no suggestion.
  if (!m.claimed_lines.empty()) return;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (live_claim(*tasks[i], now)) continue;
    const double s = task_intent_score(intent, *tasks[i]);
    if (!(s >= 0.34)) continue;
    // The first task that passes seeds the pick, and only the tasks after it need comparing,
    // because those before it were claimed or scored too low.
    const std::vector<const Task*> rest(tasks.begin() + static_cast<std::ptrdiff_t>(i) + 1, tasks.end());
    const TaskPick best = best_task_for_intent(rest, now, intent, TaskPick{tasks[i], s});
    items.push_back(FocusItem{"task " + task_id(best.task->number),
                              fmt::format("- Suggested: {} {} (claim it with task_claim before you start)",
                                          task_id(best.task->number), clip_chars(best.task->title, 100)),
                              0.8 + 0.1 * best.score, std::uint8_t{0}, FocusSection::SuggestedTask});
    // At most one task is suggested.
    return;
  }
}

Status add_workflow(Engine& engine, FocusMaterial& m, std::vector<FocusItem>& items) {
  // An intent under three bytes is too short to match a workflow.
  if (m.intent.size() < 3) return {};
  auto matches = match_workflows(engine, m.idrel, m.intent);
  if (!matches) return fail(matches.error());
  // Written as a negated comparison, so a score that is not a number is rejected as well.
  if (matches->empty() || !((*matches)[0].score >= 0.3)) return {};
  const WorkflowMatch& best = (*matches)[0];
  // Capped so that the workflow's score stays between 0.6 (match 0.3) and 0.95 (match 1).
  const double w = std::min(best.score, 1.0);
  const WorkflowDoc& doc = best.doc;
  std::string text = fmt::format("{} ({}/{})", doc.title, m.idrel, doc.path);
  for (std::size_t i = 0; i < doc.steps.size() && i < 4; ++i) text += fmt::format("\n{}. {}", i + 1, clip_chars(doc.steps[i], 110));
  // Four steps are listed at most, so this line appears from the fifth on.
  if (doc.steps.size() >= 5) text += "\n(more steps: idrel_recall)";
  items.push_back(FocusItem{"workflow " + doc.name, std::move(text), w * 0.5 + 0.45, std::uint8_t{1},
                            FocusSection::Workflow});
  for (std::size_t i = 0; i < doc.gotchas.size() && i < 3; ++i) {
    // Each gotcha scores below its workflow: with w at 1, the workflow has 0.95 and the gotchas
    // 0.80, 0.78 and 0.76.
    items.push_back(FocusItem{"gotcha", "- " + clip_chars(doc.gotchas[i], 120),
                              0.4 + 0.4 * w - 0.02 * static_cast<double>(i), std::uint8_t{2}, FocusSection::Gotchas});
  }
  // Set whether or not the item survives fitting; the handler reports it only if a workflow item
  // was kept.
  m.workflow_ref = m.idrel + "/" + doc.path;
  return {};
}

bool fits(const std::string& text, std::size_t budget) { return estimate_tokens(text) <= budget; }

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string stay_line(const FocusMaterial& m) {
  const std::string goal = clip_chars(m.goal, 70);
  if (!goal.empty()) {
    return fmt::format(
        "Stay on track: do \"{}\" in service of the goal ({}); follow the Rules, log with idrel_log, end with "
        "idrel_handoff.",
        clip_chars(m.intent, 70), goal);
  }
  return fmt::format(
      "Stay on track: do \"{}\" and only that; follow the Rules, log with idrel_log, end with idrel_handoff.",
      clip_chars(m.intent, 70));
}

// One shrinking step of the frame; false when none applies.
bool shrink_frame(FocusFrame& f, const FocusMaterial& m, std::vector<std::string>& cut) {
  // Steps run from the least to the most costly loss: next steps down to one, then claimed-task
  // notes, then shorter header and closing lines, then rules down to one. The caller measures
  // again after each step.
  if (f.next_up.size() >= 2) {
    f.next_up.pop_back();
    cut.emplace_back("next up");
    return true;
  }
  const auto is_detail = [](const std::string& l) { return l.size() >= 2 && l.starts_with("  "); };
  if (std::any_of(f.claimed_lines.begin(), f.claimed_lines.end(), is_detail)) {
    std::erase_if(f.claimed_lines, is_detail);
    cut.emplace_back("task details");
    return true;
  }
  // The label in cut doubles as the record that this step has run, so it happens once. It also
  // removes the last next step.
  if (!contains(cut, "short lines")) {
    f.header = fmt::format("# Focus: {}\nIdrel: {} \xC2\xB7 bot: {}\n", clip_chars(m.intent, 60), m.idrel, m.bot);
    f.stay = "Stay on track: this intent only; follow the Rules, log with idrel_log, end with idrel_handoff.";
    f.next_up.clear();
    cut.emplace_back("short lines");
    return true;
  }
  // The first rule is never removed here.
  if (f.rules.size() >= 2) {
    f.rules.pop_back();
    push_unique("rules", cut);
    return true;
  }
  return false;
}

// Keys "goal", "gotcha", "gotcha", "blocked" become "goal, 2 gotchas, 1 blocker". Counts go to the
// end, and the joined text is clipped to keep the note short.
std::string omitted_list(const std::vector<std::string>& dropped) {
  std::vector<std::string> list;
  std::size_t gotchas = 0, blockers = 0;
  for (const std::string& k : dropped) {
    if (k == "gotcha") {
      ++gotchas;
    } else if (k == "blocked") {
      ++blockers;
    } else {
      list.push_back(k);
    }
  }
  if (gotchas > 0) list.push_back(fmt::format("{} gotcha{}", gotchas, gotchas == 1 ? "" : "s"));
  if (blockers > 0) list.push_back(fmt::format("{} blocker{}", blockers, blockers == 1 ? "" : "s"));
  std::string joined;
  for (std::size_t i = 0; i < list.size(); ++i) joined += (i ? ", " : "") + list[i];
  return clip_chars(joined, 140);
}

std::vector<std::string> keys_of(const std::vector<FocusItem>& items) {
  std::vector<std::string> out;
  for (const FocusItem& i : items) out.push_back(i.key);
  return out;
}

}  // namespace

std::size_t focus_budget(std::optional<std::uint64_t> max_tokens) {
  if (!max_tokens) return 700;
  // Keeps the budget within 120..1500: a request for 50 gives 120. fit_focus relies on the lower
  // bound in its final cut.
  return static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(*max_tokens, 120), 1500));
}

// Improves on a starting pick, which may hold a null task; the result is null only if no unclaimed
// task reaches 0.34 either. On equal scores the lower task number wins.
TaskPick best_task_for_intent(const std::vector<const Task*>& remaining, LocalTime now, const KeywordSet& intent,
                              TaskPick best) {
  for (const Task* t : remaining) {
    if (live_claim(*t, now)) continue;
    const double s = task_intent_score(intent, *t);
    if (!(s >= 0.34)) continue;
    if (best.task == nullptr || s > best.score || (s == best.score && t->number <= best.task->number)) {
      best = TaskPick{t, s};
    }
  }
  return best;
}

// Tries the sources in turn: the named project, the caller's live session, claimed tasks, the
// bots' access records, and finally the sole Idrel of the library. If none settles on one Idrel,
// it asks which project is meant.
Result<ResolvedIdrel> resolve_focus_idrel(Engine& engine, const Caller& caller, const std::optional<std::string>& project,
                                          std::string_view bot) {
  if (project) {
    const std::string_view name = trim_white_space(*project);
    // A named project that does not resolve is an error; the guesses below are not tried. A blank
    // name counts as absent.
    if (!name.empty()) return resolve_idrel(engine, name);
  }
  if (auto it = engine.sessions.find(bot_key(caller)); it != engine.sessions.end()) {
    if (it->second.current_idrel && session_live(it->second, engine.monotonic_now())) {
      if (auto r = try_resolve(engine, *it->second.current_idrel)) return std::move(*r);
    }
  }
  const std::string pack_slug = slugify(bot);
  const std::string caller_slug = slugify(caller.bot);
  const std::vector<std::string> ids = idrel_ids(engine);
  const LocalTime now = engine.local_now();
  std::vector<std::string> claimed;
  for (const std::string& id : ids) {
    // A claim by either the named bot or the caller marks this Idrel.
    if (auto board = read_idrel_board(engine, id); board && holds_live_claim(*board, now, pack_slug, caller_slug)) {
      claimed.push_back(id);
    }
  }
  // Claims in two Idrels are ambiguous, so it asks at once instead of trying the weaker sources
  // below.
  if (claimed.size() >= 2) return fail(CoreError::invalid(std::string(kWhichProject)));
  if (claimed.size() == 1) return resolve_idrel(engine, claimed[0]);
  for (const std::string& slug : {pack_slug, caller_slug}) {
    auto record = read_pending(PendingWrites{}, engine, bot_record_ref(slug));
    if (!record) continue;
    std::vector<std::string> known;
    for (const AccessEntry& e : bot_idrels(*record)) {
      // Entries for Idrels no longer in the library are ignored, so a record listing one existing
      // and one vanished Idrel still decides.
      if (std::find(ids.begin(), ids.end(), e.first) != ids.end()) known.push_back(e.first);
    }
    // With none or several known Idrels, the next slug is tried.
    if (known.size() == 1) return resolve_idrel(engine, known[0]);
  }
  if (ids.size() == 1) return resolve_idrel(engine, ids[0]);
  return fail(CoreError::invalid(std::string(kWhichProject)));
}

// Collects material without regard to the budget, which is only stored for fit_focus. An Idrel
// without idrel.md is refused; a missing section inside it is just empty.
Result<FocusMaterial> gather_focus(Engine& engine, const Caller& caller, const ResolvedIdrel& idrel, std::string bot,
                                   std::string intent, std::size_t budget) {
  auto idrel_md = read_idrel_text(engine, idrel.id, kIdrelMd);
  if (!idrel_md) return fail(CoreError::not_found(fmt::format("Idrel '{}' has no idrel.md.", idrel.id)));
  FocusMaterial m;
  m.idrel = idrel.id;
  m.title = idrel.title;
  m.bot = std::move(bot);
  m.intent = std::move(intent);
  m.budget = budget;
  const SectionDoc doc = parse_sections(*idrel_md);
  const auto section = [&](std::string_view name) {
    const std::optional<std::size_t> at = find_section(doc, name);
    return at ? section_text(doc.sections[*at].body) : std::string();
  };
  m.goal = one_line(section("Goal"));
  m.rules = focus_bullets(section("Rules"));
  m.next_up = focus_bullets(section("Next up"));

  const KeywordSet intent_set = keyword_set(m.intent);
  std::vector<FocusItem> items;
  // Also fills the claimed lines and ids of m, which belong to the frame and are not ranked with
  // the items.
  add_tasks(engine, caller, m, intent_set, items);
  if (!m.goal.empty()) {
    // Scores above any conflict or decision whose underlying match is at most 1, so the goal is
    // among the first items placed.
    items.push_back(FocusItem{"goal", clip_chars(m.goal, 240), 0.95, std::nullopt, FocusSection::Goal});
  }
  if (auto ok = add_decisions(engine, m, intent_set, items); !ok) return fail(ok.error());
  if (auto ok = add_workflow(engine, m, items); !ok) return fail(ok.error());
  add_blockers(engine, m, intent_set, items);
  // This order decides what survives, because fit_focus keeps a leading run of the list.
  sort_focus_candidates(items);
  m.items = std::move(items);
  return m;
}

// Sections appear in a fixed order, whatever the items' scores. fit_focus calls this with an empty
// kept list to measure the frame alone.
std::string render_focus(const FocusFrame& frame, const std::vector<FocusItem>& kept) {
  std::string out = frame.header;
  out += "## Your task\n";
  const bool suggested = std::any_of(kept.begin(), kept.end(),
                                     [](const FocusItem& i) { return i.section == FocusSection::SuggestedTask; });
  // Shown only when there is no claim, no suggestion and no next step, so that the task section is
  // not left empty.
  if (frame.claimed_lines.empty() && !suggested && frame.next_up.empty()) {
    out += "- No task claimed and no Next up. Work on the intent above.\n";
  }
  for (const std::string& l : frame.claimed_lines) out += l + "\n";
  for (const FocusItem& i : kept) {
    if (i.section == FocusSection::SuggestedTask) out += i.text + "\n";
  }
  if (!frame.next_up.empty()) {
    out += "- Next up: ";
    for (std::size_t i = 0; i < frame.next_up.size(); ++i) out += (i ? "; " : "") + frame.next_up[i];
    out += "\n";
  }
  push_brief_label(kept, FocusSection::Goal, out);
  out += "## Rules\n";
  if (frame.rules.empty()) out += "- (none written yet)\n";
  for (const std::string& r : frame.rules) out += "- " + r + "\n";
  for (FocusSection s : {FocusSection::Decisions, FocusSection::Workflow, FocusSection::Gotchas, FocusSection::Conflicts}) {
    push_brief_label(kept, s, out);
  }
  if (!frame.note.empty()) out += frame.note + "\n";
  out += frame.stay + "\n";
  return out;
}

// Works in three stages: shrink the frame until it fits alone, add items in order until one does
// not fit, then make room for a note naming what was left out. If even that is too long, the text
// is cut by characters.
FittedFocus fit_focus(const FocusMaterial& m) {
  FocusFrame f;
  f.header = fmt::format("# Focus: {}\nIdrel: {} ({}) \xC2\xB7 bot: {}\n", clip_chars(m.intent, 120), m.title, m.idrel, m.bot);
  f.claimed_lines = m.claimed_lines;
  for (std::size_t i = 0; i < m.next_up.size() && i < 3; ++i) f.next_up.push_back(clip_chars(m.next_up[i], 90));
  for (const std::string& r : m.rules) f.rules.push_back(clip_chars(r, 160));
  f.stay = stay_line(m);

  FittedFocus out;
  std::vector<std::string>& cut = out.cut;
  while (!fits(render_focus(f, {}), m.budget) && shrink_frame(f, m, cut)) {
  }
  // Once rules were dropped, a pointer to the full list is added. That line costs tokens too, so
  // more rules may have to go: erasing at end - 2 removes the last real rule and keeps the
  // pointer, and the size test leaves at least one real rule.
  if (contains(cut, "rules")) {
    f.rules.emplace_back("(more Rules: call idrel_brief)");
    while (!fits(render_focus(f, {}), m.budget) && f.rules.size() >= 3) f.rules.erase(f.rules.end() - 2);
  }

  std::vector<FocusItem>& kept = out.kept;
  std::vector<std::string>& dropped = out.dropped;
  std::size_t placed = 0;
  // If the frame had to be cut, no item is tried and all of them count as dropped.
  if (cut.empty()) {
    for (; placed < m.items.size(); ++placed) {
      kept.push_back(m.items[placed]);
      // Stops at the first item that does not fit, even if a smaller one further down would, so a
      // lower-ranked item never replaces a higher one.
      if (!fits(render_focus(f, kept), m.budget)) {
        kept.pop_back();
        break;
      }
    }
  }
  for (std::size_t i = placed; i < m.items.size(); ++i) dropped.push_back(m.items[i].key);

  // The note needs space as well. Each round tries the detailed note, then the short one with a
  // bare count, and then gives up the last kept item and tries again with the longer dropped list.
  // With nothing left to give up, the note is omitted.
  while (!dropped.empty()) {
    const std::string list = omitted_list(dropped);
    f.note = fmt::format("Omitted to fit {} tokens: {}. Pass a higher max_tokens (up to {}) to include them.", m.budget,
                         list, 1500);
    if (fits(render_focus(f, kept), m.budget)) break;
    f.note = fmt::format("Omitted to fit {} tokens: {} item(s). Pass a higher max_tokens to include them.", m.budget,
                         dropped.size());
    if (fits(render_focus(f, kept), m.budget)) break;
    if (kept.empty()) {
      f.note.clear();
      break;
    }
    // Put at the front so that dropped stays in ranking order.
    dropped.insert(dropped.begin(), kept.back().key);
    kept.pop_back();
  }
  // Several dropped gotchas share a key and leave one "dropped gotcha" label.
  for (const std::string& k : dropped) push_unique("dropped " + k, cut);

  out.text = render_focus(f, kept);
  if (!fits(out.text, m.budget)) {
    // The closing line is set apart so it survives the cut. At most 2 * budget characters plus two
    // line ends go to it, so at the minimum budget of 120 the subtraction below still leaves 480 -
    // 242 - 1 = 237 characters and cannot wrap around.
    const std::string tail = "\n" + clip_chars(f.stay, 2 * m.budget) + "\n";
    out.text = clip_chars(out.text, 4 * m.budget - char_count(tail) - 1) + tail;
    cut.emplace_back("hard cut");
  }
  return out;
}

Result<Json> handle_idrel_focus(Engine& engine, const Caller& caller, const FocusIn& in) {
  std::string intent = one_line(in.intent);
  if (intent.empty()) {
    return fail(CoreError::invalid(
        "intent is empty. Pass the user's prompt or what you are about to do, in a sentence or two."));
  }
  std::string bot = one_line(in.bot);
  // A blank bot name falls back to the caller's own.
  if (bot.empty()) bot = caller.bot;
  const std::size_t budget = focus_budget(in.max_tokens);
  auto idrel = resolve_focus_idrel(engine, caller, in.project, bot);
  if (!idrel) return fail(idrel.error());
  // Comes after resolving, because the Idrel may have been inferred rather than named, and before
  // gather_focus reads its content.
  if (auto ok = check_access(engine, idrel->id, false, caller); !ok) return fail(ok.error());
  auto material = gather_focus(engine, caller, *idrel, std::move(bot), std::move(intent), budget);
  if (!material) return fail(material.error());
  const FittedFocus fitted = fit_focus(*material);

  std::vector<std::string> decisions;
  bool workflow_kept = false;
  for (const FocusItem& i : fitted.kept) {
    if (i.section == FocusSection::Decisions) decisions.push_back(i.key);
    // Tracks whether the workflow survived fitting; if it did not, the result reports null for it
    // although a match was found.
    workflow_kept = workflow_kept || i.section == FocusSection::Workflow;
  }
  return Json{{"ok", true},
              {"idrel", material->idrel},
              {"title", material->title},
              {"bot", material->bot},
              {"intent", material->intent},
              {"tokens", estimate_tokens(fitted.text)},
              {"max_tokens", material->budget},
              {"claimed", material->claimed_ids},
              {"decisions", decisions},
              {"workflow", workflow_kept && material->workflow_ref ? Json(*material->workflow_ref) : Json(nullptr)},
              {"kept", keys_of(fitted.kept)},
              {"dropped", fitted.dropped},
              {"trimmed", fitted.cut},
              {"text", fitted.text}};
}

}  // namespace ulvane
