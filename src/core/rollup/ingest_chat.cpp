/*
 * Files the summary of one chat into an Idrel: state, decisions, tasks, workflows, log lines and
 * questions, plus an optional transcript archive. The input is first scrubbed and brought into
 * plain shape, then hashed, and a hash already in the Idrel's record ends the call without a
 * write. Otherwise ChatFiling stages the items list by list in one PendingWrites overlay, skipping
 * what is already there by fingerprint, by similar text or by the answer of the function that adds
 * it. The handler adds the archive, a closing log line and the updated record to the same overlay.
 * One guarded write then commits the lot, so an error before it drops the staged work.
 */
#include "core/rollup/ingest_chat.hpp"

#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/base/ascii_case.hpp"
#include "core/base/caller.hpp"
#include "core/base/markdown.hpp"
#include "core/base/secrets.hpp"
#include "core/base/text.hpp"
#include "core/formats/decisions.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/list_builders.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/pending_writes.hpp"
#include "core/ops/dates.hpp"
#include "core/ops/edits.hpp"
#include "core/ops/idrel_decide.hpp"
#include "core/ops/line_filing.hpp"
#include "core/ops/month_log.hpp"
#include "core/ops/task_tools.hpp"
#include "core/packs/matching.hpp"
#include "core/rollup/chat_archive.hpp"
#include "core/rollup/ingest_record.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

namespace {

// A state of exactly 500 words goes into the section whole; at 501 it is shortened there and the
// full text goes to the month log.
constexpr std::size_t kStateMaxWords = 500;
// Used when a decision comes without a usable title.
constexpr std::size_t kDecisionTitleWords = 8;
constexpr std::size_t kWorkflowNameWords = 4;
// Names both the section that file_state replaces and the "section" member of the reply, so the
// two must stay the same.
constexpr std::string_view kCurrentState = "Current state";

// `field` is the list's name as it appears in the refusal, and a `size` equal to `limit` is still
// accepted.
struct ListLimit {
  std::string_view field;
  std::size_t size;
  std::size_t limit;
};

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

std::string trimmed(std::string_view s) { return std::string(trim_white_space(s)); }

// ---- Cleaning --------------------------------------------------------------------------------------

IngestDecision clean_decision_parts(const DecisionItem& item, std::optional<std::string>& title) {
  // An item is either one string, with an optional reason after a marker, or an object with its
  // own members. Only the object form can set `title`; for a string the caller derives one.
  IngestDecision d;
  if (const auto* text = std::get_if<std::string>(&item.value)) {
    std::string_view t = *text;
    // The spaced marker is looked for in the whole text first, so it wins even if "|why:" stands
    // earlier. In "Use SQLite | why: one file", `at` is 11 and the reason starts at 11 + 6 = 17,
    // giving "Use SQLite" and "one file".
    std::size_t at = t.find("| why:");
    // The length of the marker that was found: six bytes for "| why:", five for "|why:". It has to
    // change together with the text searched for.
    std::size_t sep = 6;
    if (at == std::string_view::npos) {
      at = t.find("|why:");
      sep = 5;
    }
    if (at == std::string_view::npos) {
      d.decision = trimmed(t);
    } else {
      d.decision = trimmed(t.substr(0, at));
      d.why = trimmed(t.substr(at + sep));
    }
    return d;
  }
  const auto& full = std::get<DecisionItem::Full>(item.value);
  d.decision = full.decision;
  d.why = full.why.value_or("");
  title = full.title;
  return d;
}

// Gives nothing when no decision text is left after scrubbing. The label, such as "decisions[3]",
// is what a redaction entry reports as its field.
std::optional<IngestDecision> clean_decision(const DecisionItem& item, const std::string& label, Json& redactions) {
  std::optional<std::string> given_title;
  IngestDecision d = clean_decision_parts(item, given_title);
  d.decision = scrub_item(d.decision, label, redactions);
  if (is_blank(d.decision)) return std::nullopt;
  if (given_title && !is_blank(*given_title)) d.title = scrub_item(*given_title, label, redactions);
  // Taken from the scrubbed decision, so a redacted value does not come back through the title.
  if (is_blank(d.title)) d.title = first_words(d.decision, kDecisionTitleWords);
  d.why = scrub_item(d.why, label, redactions);
  return d;
}

// Accepts a line of text, from which leading checkbox marks are removed, or an object. A task
// without a title is dropped, while an unusable priority only loses the priority.
std::optional<IngestTask> clean_task(const TaskItem& item, const std::string& label, Json& redactions) {
  IngestTask t;
  if (const auto* text = std::get_if<std::string>(&item.value)) {
    std::string_view rest = trim_white_space(*text);
    while (rest.starts_with("- [ ]")) rest.remove_prefix(5);
    t.title = trimmed(rest);
  } else {
    const auto& full = std::get<TaskItem::Full>(item.value);
    t.title = full.title;
    t.detail = full.detail;
    t.priority = full.priority;
  }
  t.title = scrub_item(t.title, label, redactions);
  if (is_blank(t.title)) return std::nullopt;
  if (t.priority) {
    // The test runs on a trimmed lower-case copy, so "P1" passes; the accepted value itself goes
    // on as it was given.
    const std::string p = ascii_lower(trim_white_space(*t.priority));
    if (p != "p1" && p != "p2" && p != "p3") t.priority.reset();
  }
  if (t.detail) t.detail = scrub_item(*t.detail, label, redactions);
  return t;
}

// Text with a colon is split at the first one into a name and its steps. Without a colon the first
// four words serve as the name and the whole text is the single step, so nothing of it is lost.
std::optional<IngestWorkflow> clean_workflow(const WorkflowItem& item, const std::string& label, Json& redactions) {
  std::string name;
  std::vector<std::string> steps;
  if (const auto* text = std::get_if<std::string>(&item.value)) {
    if (const std::size_t colon = text->find(':'); colon != std::string::npos) {
      name = text->substr(0, colon);
      steps = split_steps_text(std::string_view(*text).substr(colon + 1));
    } else {
      name = first_words(*text, kWorkflowNameWords);
      steps = {*text};
    }
  } else {
    const auto& full = std::get<WorkflowItem::Full>(item.value);
    name = full.name;
    if (const auto* one = std::get_if<std::string>(&full.steps.value)) {
      steps = split_steps_text(*one);
    } else {
      steps = std::get<std::vector<std::string>>(full.steps.value);
    }
  }
  IngestWorkflow w;
  w.name = one_line(scrub_item(name, label, redactions));
  // Steps that are empty once list marks are gone are dropped, so a stray "-" does not become a
  // step.
  for (const std::string& step : steps) {
    const std::string line = one_line(scrub_item(step, label, redactions));
    std::string clean(strip_list_marks(line));
    if (!clean.empty()) w.steps.push_back(std::move(clean));
  }
  // file_workflows relies on this: it makes a file name from the name and a Steps section from the
  // list without testing either for empty.
  if (w.name.empty() || w.steps.empty()) return std::nullopt;
  return w;
}

// One-line texts of a list (log lines, questions); the ones that come out empty are dropped.
std::vector<std::string> clean_lines(const std::vector<std::string>& texts, std::string_view field, Json& redactions) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The index is the position in the list as sent, not in the cleaned one, so "log[4]" in the
    // redactions still points at the caller's own item after others were dropped.
    std::string line = one_line(scrub_item(texts[i], fmt::format("{}[{}]", field, i), redactions));
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

// Scrubs the free text before anything is hashed, compared or staged, so later steps work on
// redacted text. The order of the calls here is also the order of the entries in `redactions`.
CleanSummary clean_summary(const IngestIn& in, std::string_view bot, Json& redactions) {
  const ChatSummary& s = in.summary;
  CleanSummary c;
  if (s.state) {
    std::string state = scrub_item(*s.state, "state", redactions);
    if (!is_blank(state)) c.state = std::move(state);
  }
  for (std::size_t i = 0; i < s.decisions.size(); ++i) {
    if (auto d = clean_decision(s.decisions[i], fmt::format("decisions[{}]", i), redactions)) {
      c.decisions.push_back(std::move(*d));
    }
  }
  for (std::size_t i = 0; i < s.tasks.size(); ++i) {
    if (auto t = clean_task(s.tasks[i], fmt::format("tasks[{}]", i), redactions)) c.tasks.push_back(std::move(*t));
  }
  for (std::size_t i = 0; i < s.workflows.size(); ++i) {
    if (auto w = clean_workflow(s.workflows[i], fmt::format("workflows[{}]", i), redactions)) {
      c.workflows.push_back(std::move(*w));
    }
  }
  c.log = clean_lines(s.log, "log", redactions);
  c.questions = clean_lines(s.questions, "questions", redactions);
  if (in.transcript) c.transcript = scrub_item(*in.transcript, "transcript", redactions);
  // The defaults are "chat" for the title and the calling bot's name for the source. Both are made
  // one line because they end up inside a log line.
  c.title = one_line(scrub_item(in.title.value_or("chat"), "title", redactions));
  c.source = one_line(scrub_item(in.source ? std::string_view(*in.source) : bot, "source", redactions));
  return c;
}

// ---- Checks before anything is staged ----------------------------------------------------------------

Status check_list_sizes(const ChatSummary& s) {
  // Counts the lists as sent, before cleaning, so blank items count too: 300 decisions pass and
  // 301 are refused.
  const ListLimit limits[] = {{"decisions", s.decisions.size(), 300},
                              {"tasks", s.tasks.size(), 300},
                              {"workflows", s.workflows.size(), 60},
                              {"log", s.log.size(), 500},
                              {"questions", s.questions.size(), 200}};
  for (const ListLimit& l : limits) {
    if (l.size > l.limit) {
      return fail(CoreError::refused(fmt::format(
          "This summary has {} {}; one idrel_ingest_chat call files up to {}. Nothing was written. Send it in two "
          "calls (for example half of the {}, then the rest); items sent again are never duplicated.",
          l.size, l.field, l.limit, l.field)));
    }
  }
  return {};
}

// Decision texts, task titles and log lines, numbered across the three lists.
Status check_item_sizes(const CleanSummary& c) {
  // Holds pointers into `c` to avoid copying the texts, so `c` must outlive the vector. The push
  // order fixes the item numbers.
  std::vector<const std::string*> measured;
  for (const IngestDecision& d : c.decisions) measured.push_back(&d.decision);
  for (const IngestTask& t : c.tasks) measured.push_back(&t.title);
  for (const std::string& l : c.log) measured.push_back(&l);
  // Numbers start at 0 and run over the cleaned lists: with two decisions and one task, the first
  // log line is item 3. The limit is in bytes, so text outside ASCII reaches it with fewer
  // characters.
  for (std::size_t n = 0; n < measured.size(); ++n) {
    if (measured[n]->size() > kIngestItemMaxBytes) {
      return fail(CoreError::refused(
          fmt::format("Item {} is over 8 KB. Summarize it shorter; link files instead of pasting them.", n)));
    }
  }
  return {};
}

// ---- Filing ----------------------------------------------------------------------------------------

bool any_similar(const std::vector<SimilarityText>& keys, const SimilarityText& key) {
  // The stored text goes first and the new one second, as in file_state; keep that order, since
  // `repeats` may treat its two sides differently.
  for (const SimilarityText& k : keys) {
    if (repeats(k, key)) return true;
  }
  return false;
}

// A workflow adds one to exactly one of these. Two items that lead to the same file count as one
// created and one updated or unchanged.
struct WorkflowCounts {
  std::uint64_t created = 0, updated = 0, unchanged = 0;
};

// One call's filing: the overlay, the record and what was filed so far.
class ChatFiling {
 public:
  // The engine, caller and idrel are kept as references and must outlive this object. The record
  // is taken over, because filing adds to it.
  ChatFiling(Engine& engine, const Caller& caller, const ResolvedIdrel& idrel, Fingerprints record)
      : engine_(engine), caller_(caller), idrel_(idrel), record_(std::move(record)) {
    // A set copy of the recorded fingerprints for quick lookup; `remember` keeps the two in step.
    known_.insert(record_.items.begin(), record_.items.end());
  }

  // Puts the state into its section, replacing what was there. A state that is too long is first
  // kept whole as a log line and then cut for the section. This must run before file_log, so that
  // a log item repeating the long state is recognised.
  Status file_state(const std::string& state_text) {
    const std::string state = trimmed(state_text);
    std::string section = state;
    if (word_count(state) > kStateMaxWords) {
      const std::string full = "State summary (full): " + one_line(state);
      auto keys = log_keys();
      if (!keys) return fail(keys.error());
      // Skips the log line when the month log already has a similar one, so sending the same long
      // state again does not add it twice.
      if (!any_similar(**keys, similarity_text(full))) {
        if (auto r = append_log(engine_, pending_, idrel_.id, caller_, "found", full); !r) return fail(r.error());
        // The line just filed is the file's last line: later log items are compared with it too.
        auto lines = month_log_lines(engine_, pending_, idrel_.id);
        if (!lines) return fail(lines.error());
        if (!lines->empty()) (*keys)->push_back(similarity_text(lines->back()));
        full_state_in_log = true;
      }
      // A state of 620 words leaves its first 500 here, followed by the pointer to the log.
      section = first_words(state, kStateMaxWords) + " \u2026 (full summary in this month's log)";
    }
    const std::string path = idrel_md_path(idrel_.id);
    auto current = read_pending_checked(pending_, engine_, path);
    if (!current) return fail(current.error());
    SectionDoc doc = parse_sections(current->value_or(""));
    // Compares the section in its final, shortened form. When it repeats, the section and the
    // bot's touch are left out, yet a log line staged above stays: full_state_in_log can be true
    // while state_refreshed is false.
    if (repeats(similarity_text(section_body(doc, kCurrentState).value_or("")), section)) return {};
    set_section(doc, kCurrentState, section, UpdateMode::Replace);
    stage_text(pending_, path, render_sections(doc));
    if (auto ok = touch_idrel_md(engine_, pending_, idrel_.id, caller_.bot); !ok) return ok;
    state_refreshed = true;
    return {};
  }

  // Compares the new decisions with those in the file as it stood before the loop. A repeat within
  // the same call is therefore caught by its fingerprint, not by similarity.
  Status file_decisions(const std::vector<IngestDecision>& decisions) {
    auto current = read_pending_checked(pending_, engine_, decisions_path(idrel_.id));
    if (!current) return fail(current.error());
    std::vector<SimilarityText> whole, after_first_word;
    for (const DecisionEntry& e : parse_decisions(current->value_or(""))) {
      const std::string key = decision_match_text(e);
      // Each stored decision gives two keys: its whole match text and that text without its first
      // word. "Storage use one file" has its space at 7, so the second key is "use one file". A
      // key without a space is used whole both times.
      const std::size_t space = key.find(' ');
      whole.push_back(similarity_text(key));
      after_first_word.push_back(similarity_text(space == std::string::npos ? key : key.substr(space + 1)));
    }
    for (const IngestDecision& d : decisions) {
      const std::string fp = item_fingerprint("d", d.decision);
      // The title and decision together are held against the whole keys, and the decision alone
      // against the shortened ones, so a repeat can be found even when its title differs.
      if (known_.contains(fp) || any_similar(whole, similarity_text(d.title + " " + d.decision)) ||
          any_similar(after_first_word, similarity_text(d.decision))) {
        ++decision_counts.already_there;
        continue;
      }
      auto id = append_decision(engine_, pending_, idrel_.id, idrel_.title, caller_.bot, d.title, d.decision, d.why,
                                std::nullopt);
      if (!id) return fail(id.error());
      decision_ids.push_back(std::move(*id));
      // Comes after append_decision has succeeded, so a skipped or failed decision leaves no
      // fingerprint in the record.
      remember(fp);
      ++decision_counts.added;
    }
    return {};
  }

  // The fingerprint catches tasks filed by earlier chats or earlier in this call; beyond that,
  // add_task decides whether the task is new.
  Status file_tasks(const std::vector<IngestTask>& tasks) {
    for (const IngestTask& t : tasks) {
      const std::string fp = item_fingerprint("t", t.title);
      if (known_.contains(fp)) {
        ++task_counts.already_there;
        continue;
      }
      auto outcome = add_task(engine_, pending_, idrel_.id, t.title, t.detail, t.priority, true);
      if (!outcome) return fail(outcome.error());
      // Any outcome but `added` counts as already there, and its fingerprint is not recorded.
      if (outcome->kind != AddTaskOutcome::Kind::added) {
        ++task_counts.already_there;
        continue;
      }
      task_ids.push_back(outcome->task_id);
      remember(fp);
      ++task_counts.added;
    }
    return {};
  }

  // Creates a file for a new workflow, or adds the unknown steps to the notes of an existing one.
  // Steps already in the file are not rewritten. Workflows leave no fingerprints; the file's own
  // lines are what new steps are compared with.
  Status file_workflows(const std::vector<IngestWorkflow>& workflows) {
    for (const IngestWorkflow& w : workflows) {
      // The slug decides the file, so two names with the same slug share one workflow.
      const std::string path = idrel_file_path(idrel_.id, workflow_file(slugify(w.name)));
      // The check goes through the overlay, so a second item of the same name in this call finds
      // the file staged by the first and is merged into it.
      if (!pending_exists(pending_, engine_, path)) {
        SectionDoc doc = parse_sections(fmt::format("# {}\n## Steps\n## Notes\n", w.name));
        set_section(doc, "Steps", fmt::format("{}", fmt::join(format_items(w.steps), "\n")), UpdateMode::Replace);
        stage_text(pending_, path, render_sections(doc));
        ++workflow_counts.created;
        continue;
      }
      auto current = read_pending_checked(pending_, engine_, path);
      if (!current) return fail(current.error());
      std::vector<SimilarityText> lines;
      for (const std::string& line : ingest_bullets(current->value_or(""))) {
        lines.push_back(similarity_text(line));
        // Steps added by an earlier chat carry a "(from chat ...)" tail. The line is kept as a key
        // with and without it, so "Run tests (from chat ...)" also matches a plain "Run tests"
        // sent again.
        if (const std::size_t cut = line.find(" (from chat"); cut != std::string::npos) {
          lines.push_back(similarity_text(std::string_view(line).substr(0, cut)));
        }
      }
      bool added = false;
      for (const std::string& step : w.steps) {
        if (any_similar(lines, similarity_text(step))) continue;
        // The result says whether a line was really added; a step that was already in the notes
        // leaves the workflow unchanged.
        auto filed = section_has_line(engine_, pending_, path, "Notes",
                                      fmt::format("- {} (from chat {})", step, today(engine_)));
        if (!filed) return fail(filed.error());
        added = added || *filed;
      }
      // Counts workflows, not steps: three added steps still make one updated workflow.
      ++(added ? workflow_counts.updated : workflow_counts.unchanged);
    }
    return {};
  }

  // Files each line as "did" unless its fingerprint is known or the month log has a similar line.
  // The keys do not grow in this loop, so two lines that are merely alike in one call are both
  // filed, while one with the same fingerprint is skipped.
  Status file_log(const std::vector<std::string>& log) {
    auto keys = log_keys();
    if (!keys) return fail(keys.error());
    for (const std::string& line : log) {
      const std::string fp = item_fingerprint("l", line);
      if (known_.contains(fp) || any_similar(**keys, similarity_text(line))) {
        ++log_counts.already_there;
        continue;
      }
      if (auto r = append_log(engine_, pending_, idrel_.id, caller_, "did", line); !r) return fail(r.error());
      remember(fp);
      ++log_counts.added;
    }
    return {};
  }

  // Questions go to the inbox. A known fingerprint skips one at once; otherwise append_inbox_item
  // reports false when it added nothing, which counts as already there.
  Status file_questions(const std::vector<std::string>& questions) {
    for (const std::string& q : questions) {
      const std::string fp = item_fingerprint("q", q);
      if (known_.contains(fp)) {
        ++question_counts.already_there;
        continue;
      }
      auto filed = append_inbox_item(engine_, pending_, idrel_.id, caller_, "Question", q);
      if (!filed) return fail(filed.error());
      if (!*filed) {
        ++question_counts.already_there;
        continue;
      }
      remember(fp);
      ++question_counts.added;
    }
    return {};
  }

  // Lets the handler stage the archive, the closing log line and the record in the same overlay.
  // The handler moves the overlay out for the final write, so nothing may be staged through it
  // afterwards.
  PendingWrites& pending() { return pending_; }
  Fingerprints& record() { return record_; }

  // Results of the filing, read by receipt_text and by the reply. They stay valid after the
  // overlay has been moved out.
  bool state_refreshed = false;
  bool full_state_in_log = false;
  ReceiptCounts decision_counts, task_counts, log_counts, question_counts;
  WorkflowCounts workflow_counts;
  std::vector<std::string> decision_ids, task_ids;

 private:
  // Updates both copies: record_.items is what gets stored, known_ is what the checks look in.
  // Changing just one would lose the item for later calls or for the rest of this one.
  void remember(const std::string& fp) {
    record_.items.push_back(fp);
    known_.insert(fp);
  }

  // The month log's lines as they stood before the log items, each made ready once for the call.
  Result<std::vector<SimilarityText>*> log_keys() {
    // Read on first use and shared by file_state and file_log. The pointer stays good as long as
    // this object lives, since the optional is filled once and not reset.
    if (!log_keys_) {
      auto lines = month_log_lines(engine_, pending_, idrel_.id);
      if (!lines) return fail(lines.error());
      // Filled only after the read succeeded, so an error is not remembered as an empty log.
      log_keys_.emplace();
      log_keys_->reserve(lines->size());
      for (const std::string& line : *lines) log_keys_->push_back(similarity_text(line));
    }
    return &*log_keys_;
  }

  Engine& engine_;
  const Caller& caller_;
  const ResolvedIdrel& idrel_;
  Fingerprints record_;
  std::unordered_set<std::string> known_;
  // Holds the staged text of this call; reads go through it, so later steps see what earlier ones
  // staged.
  PendingWrites pending_;
  // Empty means not read yet, which differs from a month log that was read and has no lines.
  std::optional<std::vector<SimilarityText>> log_keys_;
};

std::string plural_s(std::uint64_t n) { return n == 1 ? "" : "s"; }

// Joins the parts into one line, such as "2 decisions (1 already there), 1 workflow created, state
// refreshed". The same text goes into the log and into the reply.
std::string receipt_text(const ChatFiling& f, bool had_workflows) {
  std::vector<std::string> phrases;
  auto add = [&](std::optional<std::string> p) {
    if (p) phrases.push_back(std::move(*p));
  };
  add(receipt_part(f.decision_counts, "decision", "decisions"));
  add(receipt_part(f.task_counts, "task", "tasks"));
  // Without this test a chat with no workflows would add an empty phrase and a stray comma. With
  // at least one workflow, `parts` has an entry, because each one raised a counter.
  if (had_workflows) {
    std::vector<std::string> parts;
    const WorkflowCounts& w = f.workflow_counts;
    if (w.created > 0) parts.push_back(fmt::format("{} workflow{} created", w.created, plural_s(w.created)));
    if (w.updated > 0) parts.push_back(fmt::format("{} workflow{} updated", w.updated, plural_s(w.updated)));
    if (w.unchanged > 0) parts.push_back(fmt::format("{} workflow{} unchanged", w.unchanged, plural_s(w.unchanged)));
    phrases.push_back(fmt::format("{}", fmt::join(parts, ", ")));
  }
  add(receipt_part(f.log_counts, "log line", "log lines"));
  add(receipt_part(f.question_counts, "question", "questions"));
  if (f.state_refreshed) phrases.emplace_back("state refreshed");
  if (f.full_state_in_log) phrases.emplace_back("full state in the log");
  // Reached when no list had items and the state brought nothing. Items that were all repeats
  // still give a phrase, such as "0 tasks (3 already there)".
  if (phrases.empty()) return "nothing new";
  return fmt::format("{}", fmt::join(phrases, ", "));
}

Json workflow_counts_json(const WorkflowCounts& w) {
  return Json{{"created", w.created}, {"updated", w.updated}, {"unchanged", w.unchanged}};
}

}  // namespace

// Returns the redacted text and adds one entry per redaction to the caller's array. `redactions`
// must be a JSON array, or null, for push_back to work.
std::string scrub_item(std::string_view text, std::string_view label, Json& redactions) {
  ScrubResult scrubbed = scrub_secrets(text, true);
  for (const Redaction& r : scrubbed.redactions) {
    redactions.push_back(Json{{"count", r.count}, {"field", label}, {"kind", r.kind}, {"what", r.label}});
  }
  return std::move(scrubbed.text);
}

std::optional<std::string> receipt_part(const ReceiptCounts& counts, std::string_view singular,
                                        std::string_view plural) {
  // A list without items is left out of the receipt instead of being shown as zero.
  if (counts.added == 0 && counts.already_there == 0) return std::nullopt;
  // The word follows the number added, not the total: 1 added and 2 there gives "1 decision (2
  // already there)", and 0 added takes the plural.
  const std::string_view word = counts.added == 1 ? singular : plural;
  if (counts.already_there == 0) return fmt::format("{} {}", counts.added, word);
  return fmt::format("{} {} ({} already there)", counts.added, word, counts.already_there);
}

// Runs in a fixed order: size checks, cleaning, the hash check, filing, and one write. The checks
// come before any staging, and an error while filing returns before guarded_write.
Result<Json> handle_idrel_ingest_chat(Engine& engine, const Caller& caller, const IngestIn& in) {
  // Every date this call writes comes from this one reading.
  const ClockPin pin(engine);

  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  // Checked on the raw input first, so an oversized transcript is refused before any scrubbing is
  // spent on it.
  if (in.transcript && in.transcript->size() > kTranscriptMaxBytes) {
    return fail(CoreError::refused("The transcript is over 2 MB. Split it per chat and send each one."));
  }
  if (auto ok = check_list_sizes(in.summary); !ok) return fail(ok.error());

  Json redactions = Json::array();
  const CleanSummary clean = clean_summary(in, caller.bot, redactions);
  if (auto ok = check_item_sizes(clean); !ok) return fail(ok.error());
  // Made from the cleaned summary, so resending the same chat gives the same hash as long as it is
  // cleaned to the same content.
  const std::string hash = chat_hash(clean);

  auto record = read_record(engine, PendingWrites{}, idrel->id);
  if (!record) return fail(record.error());
  // A chat already in the record ends the call here with no undo id. The redactions are still
  // reported, since cleaning has already run.
  for (const ChatRecord& chat : record->chats) {
    if (chat.hash != hash) continue;
    return Json{{"ok", true},
                {"idrel", idrel->id},
                {"already_idreled", true},
                {"chat_hash", hash},
                {"undo_id", nullptr},
                {"receipt", fmt::format("Already idreled on {} by {}; nothing changed.", chat.at, chat.bot)},
                {"redactions", std::move(redactions)}};
  }

  // The record is moved into the filing, so from here on it must be reached through
  // filing.record().
  ChatFiling filing(engine, caller, *idrel, std::move(*record));
  // The state goes first: its long form may add a log line that file_log has to compare with.
  if (clean.state) {
    if (auto ok = filing.file_state(*clean.state); !ok) return fail(ok.error());
  }
  if (auto ok = filing.file_decisions(clean.decisions); !ok) return fail(ok.error());
  if (auto ok = filing.file_tasks(clean.tasks); !ok) return fail(ok.error());
  if (auto ok = filing.file_workflows(clean.workflows); !ok) return fail(ok.error());
  if (auto ok = filing.file_log(clean.log); !ok) return fail(ok.error());
  if (auto ok = filing.file_questions(clean.questions); !ok) return fail(ok.error());

  std::optional<std::string> archive;
  if (clean.transcript) {
    auto path = write_chat_archive(engine, filing.pending(), idrel->id, clean.title, clean.source, caller.bot,
                                   *clean.transcript);
    if (!path) return fail(path.error());
    archive = std::move(*path);
  }

  // Taken before the closing log line is added, so that line is not counted in the receipt it
  // quotes.
  const std::string receipt = receipt_text(filing, !clean.workflows.empty());
  if (auto r = append_log(engine, filing.pending(), idrel->id, caller, "did",
                          fmt::format("Idreled chat '{}' from {}: {}", clean.title, clean.source, receipt));
      !r) {
    return fail(r.error());
  }
  // Added after the lists are filed, so the record staged next holds both the new fingerprints and
  // this chat's hash. That hash is what stops the same chat next time.
  filing.record().chats.push_back(ChatRecord{hash, minutes_text(pin.now()), clean.title, caller.bot});
  stage_record(filing.pending(), idrel->id, filing.record());
  note_bot(engine, filing.pending(), idrel->id, caller.bot);

  // The single commit of the call: items, archive, closing log line and record go in together
  // under one undo entry.
  auto undo = guarded_write(engine, std::move(filing.pending()), caller.bot, "idrel_ingest_chat", idrel->id,
                            fmt::format("chat '{}'", clean.title));
  if (!undo) return fail(undo.error());

  // Sums the counts, not the entries: two entries with counts 2 and 1 read as "Redacted 3
  // secret/personal items." This must come before the array is moved into the reply.
  const std::uint64_t redacted = sum_counts(redactions.get_ref<const Json::array_t&>());
  std::string sentence = fmt::format("Idreled: {}.", receipt);
  if (redacted > 0) sentence += fmt::format(" Redacted {} secret/personal item{}.", redacted, plural_s(redacted));

  Json reply = Json::object();
  reply["ok"] = true;
  reply["idrel"] = idrel->id;
  reply["path"] = kIdrelMd;
  reply["section"] = kCurrentState;
  reply["hash"] = hash;
  reply["chat_hash"] = hash;
  // The write may succeed without an undo id, and the reply then holds null.
  reply["undo_id"] = *undo ? Json(**undo) : Json(nullptr);
  reply["already_idreled"] = false;
  reply["receipt"] = std::move(sentence);
  reply["state"] = filing.state_refreshed ? "refreshed" : "unchanged";
  reply["decisions"] = ingest_receipt_json(filing.decision_counts);
  reply["decision_ids"] = filing.decision_ids;
  reply["tasks"] = ingest_receipt_json(filing.task_counts);
  reply["task_ids"] = filing.task_ids;
  reply["workflows"] = workflow_counts_json(filing.workflow_counts);
  reply["log"] = ingest_receipt_json(filing.log_counts);
  reply["questions"] = ingest_receipt_json(filing.question_counts);
  reply["overflow_to_inbox"] = 0;
  reply["archive"] = archive ? Json(*archive) : Json(nullptr);
  reply["redactions"] = std::move(redactions);
  return reply;
}

}  // namespace ulvane
