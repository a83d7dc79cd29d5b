/*
 * Adds a first-call brief and short hints to a tool's reply, based on what the caller's session
 * has already seen. add_nudges takes the session's state out of the engine's table, lets the
 * helpers read and mark it, then counts the call and stores the state again. The helpers push
 * hints in order of importance, and fitted_hints keeps those that fit, so moving a block changes
 * which hints survive. Sets in the state remember which briefs, workflows and claims were already
 * shown. Stale sessions are swept out only once in a while.
 */
#include "core/packs/nudges.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/caller.hpp"
#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/frontmatter.hpp"
#include "core/formats/inbox.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/list_builders.hpp"
#include "core/formats/task_board.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/engine.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/pending_writes.hpp"
#include "core/packs/brief_text.hpp"
#include "core/packs/idrel_model.hpp"
#include "core/packs/pack_reads.hpp"
#include "core/packs/token_budget.hpp"
#include "core/packs/workflows.hpp"
#include "core/store/library_files.hpp"

namespace ulvane {

namespace {

constexpr std::size_t kPruneEvery = 256;
constexpr std::string_view kTurnLine =
    "Each turn call idrel_focus first; before each task call idrel_recall; log as you go; call idrel_handoff at "
    "the end.\n";

// Changes only the bytes A to Z, so UTF-8 text passes through whole and the locale has no say.
std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A missing key, a value that is not a string and arguments that are not an object all count as
// not given.
std::optional<std::string> string_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Step 3: the compact brief of the call's Idrel, or of the only Idrel.
void first_call_brief(Engine& engine, ToolId tool, const Caller& caller, const std::optional<ResolvedIdrel>& idrel,
                      SessionState& state, Json& reply, std::vector<std::string>& hints, bool& briefed_now) {
  // A bot without a readable record gets the brief; only a record that switches it off ends the
  // step here.
  if (auto record = read_pending(PendingWrites{}, engine, bot_record_ref(slugify(caller.bot)))) {
    if (first_call_brief_off(*record)) return;
  }
  std::optional<ResolvedIdrel> target = idrel;
  if (!target) {
    // With no target from the call, a library with exactly one entry leaves no doubt which is
    // meant; with none or several, the caller is told how to choose.
    const std::vector<std::string> ids = idrel_ids(engine);
    if (ids.size() == 1) {
      if (auto r = resolve_idrel(engine, ids[0])) target = std::move(*r);
    }
  }
  if (!target) {
    // These two tools are already a way to find or make a project, so they get no such hint.
    if (tool != ToolId::idrel_list && tool != ToolId::idrel_create) {
      hints.emplace_back("Call idrel_list, then idrel_brief for the project you are on.");
    }
    return;
  }
  // A brief is the Idrel's content: only for a bot that may read it (an unreadable record grants nothing).
  if (auto mode = bot_mode(engine, target->id, caller.bot); !mode || *mode == "none") return;
  auto pack = load_idrel_md(engine, PendingWrites{}, target->id, target->title, 5, 3, 3);
  if (!pack) return;
  std::string text = fit_brief(std::move(*pack), 400).text;
  // The estimate is taken again because the fitted text may still exceed 400; it is then cut by
  // characters and ends with a pointer to the full brief.
  if (estimate_tokens(text) > 400) text = clip_chars(text, 1540) + "\n(Call idrel_brief for the rest.)\n";
  // `tokens` counts the brief alone, without the turn line appended to it.
  reply["first_call_brief"] = Json{{"brief", text + std::string(kTurnLine)},
                                   {"idrel", target->id},
                                   {"note", kFirstCallNote},
                                   {"tokens", estimate_tokens(text)}};
  // Reached only when a brief was really added. The returns above leave the mark unset, so
  // add_nudges can still ask for idrel_brief.
  state.briefed.insert(target->id);
  briefed_now = true;
}

// The text a tool's workflow hint matches, or none.
std::optional<std::string> workflow_hint_text(const Engine& engine, ToolId tool, const Json& args, std::string_view id) {
  // Recall falls under the default, so a recall is never answered with a hint to call recall.
  switch (tool) {
    case ToolId::idrel_search: return string_arg(args, "query");
    case ToolId::idrel_brief: return string_arg(args, "focus");
    case ToolId::idrel_log:
    case ToolId::idrel_note: return string_arg(args, "text");
    case ToolId::task_add: {
      auto title = string_arg(args, "title");
      if (!title) return std::nullopt;
      return *title + " " + string_arg(args, "detail").value_or(std::string());
    }
    case ToolId::task_claim:
    case ToolId::task_update: {
      // These calls carry only an id, so the words to match come from the task's title on the
      // board, plus the note if there is one.
      auto task_arg = string_arg(args, "task_id");
      if (!task_arg) return std::nullopt;
      auto number = parse_task_id(*task_arg);
      if (!number) return std::nullopt;
      auto board = read_idrel_board(engine, id);
      if (!board) return std::nullopt;
      const Task* task = find_task(*board, *number);
      if (task == nullptr) return std::nullopt;
      return task->title + " " + string_arg(args, "note").value_or(std::string());
    }
    default: return std::nullopt;
  }
}

// Looks for the first open task that another bot holds under a live claim and names it once per
// task and holder. The search ends at that task, so one call adds at most one such hint.
void claim_hint(const Engine& engine, const Caller& caller, const Json& args, std::string_view id, SessionState& state,
                std::vector<std::string>& hints) {
  const std::optional<TaskBoard> board = read_idrel_board(engine, id);
  if (!board) return;
  const LocalTime now = engine.local_now();
  const std::string me = slugify(caller.bot);
  for (const Task* t : collect_refs(board->open)) {
    if (t->number == 0) continue;
    const std::optional<Claim> claim = live_claim(*t, now);
    if (!claim || claim->bot == me) continue;
    const std::string task = task_id(t->number);
    // Keeps the part between the first and second space, so a value shaped "<day> 14:30 <zone>"
    // shows as "14:30". Without a space the whole value is kept.
    const std::size_t sp = claim->until.find(' ');
    std::string until = sp == std::string::npos ? claim->until : claim->until.substr(sp + 1);
    until = until.substr(0, until.find(' '));
    // The holder is part of the key, so a task that passes to another bot can be hinted again.
    const std::string key = fmt::format("held:{}:{}", task, claim->bot);
    const std::optional<std::string> asked = string_arg(args, "task_id");
    // No hint when the call itself names this task, in whatever letter case.
    if ((asked && ascii_lowered(*asked) == ascii_lowered(task)) || state.claims_hinted.contains(key)) return;
    hints.push_back(fmt::format("{} is claimed by {} until {}; pick another task.", task, claim->bot, until));
    state.claims_hinted.insert(key);
    return;
  }
}


void prune_sessions(Engine& engine, MonoTime now) {
  // The sweep over all sessions runs on every 256th call, so the other calls pay only for the
  // counter.
  if (++engine.nudges_since_prune < kPruneEvery) return;
  engine.nudges_since_prune = 0;
  std::erase_if(engine.sessions, [&](const auto& entry) { return !session_live(entry.second, now); });
}

}  // namespace

// For hints of 30, 35 and 20 words, the first is kept, the second is skipped at 65, and the third
// fits at 50.
std::vector<std::string> fitted_hints(const std::vector<std::string>& hints) {
  std::vector<std::string> kept;
  std::size_t words = 0;
  for (const std::string& h : hints) {
    if (kept.size() >= 3) break;
    const std::size_t n = word_count(h);
    if (words + n > 59 || std::find(kept.begin(), kept.end(), h) != kept.end()) continue;
    kept.push_back(h);
    words += n;
  }
  return kept;
}

std::string shown_workflow_name(std::string_view title) {
  const std::string_view t = trim_white_space(title);
  std::string_view shown = t;
  // More than 8 bytes are needed, so a title that is just "Workflow" stays as it is.
  if (t.size() > 8 && ascii_lowered(t.substr(0, 8)) == "workflow") {
    std::string_view rest = t.substr(8);
    static constexpr std::string_view kEnDash = "\xE2\x80\x93", kEmDash = "\xE2\x80\x94";
    // Drops one separator from the front: a single byte for space, hyphen or colon, three bytes
    // for either dash in UTF-8.
    const auto eat = [&rest]() {
      if (!rest.empty() && (rest[0] == ' ' || rest[0] == '-' || rest[0] == ':')) {
        rest.remove_prefix(1);
        return true;
      }
      if (rest.starts_with(kEnDash) || rest.starts_with(kEmDash)) {
        rest.remove_prefix(3);
        return true;
      }
      return false;
    };
    // At least one separator must follow, so "Workflows for release" stays whole, while "Workflow:
    // - Release" becomes "Release".
    if (eat()) {
      while (eat()) {
      }
      const std::string_view trimmed = trim_white_space(rest);
      if (!trimmed.empty()) shown = trimmed;
    }
  }
  return clip_chars(shown, 40);
}

// A record that does not parse, has no frontmatter or lacks the key leaves the brief on.
bool first_call_brief_off(std::string_view record_text) {
  auto fm = parse_frontmatter(record_text);
  if (!fm || !*fm) return false;
  const std::optional<std::string> value = frontmatter_value(**fm, "first_call_brief");
  if (!value) return false;
  const std::string v = ascii_lowered(trim_white_space(*value));
  return v == "0" || v == "no" || v == "off" || v == "false";
}

void add_nudges(Engine& engine, ToolId tool, const Json& args, const Caller& caller,
                const std::optional<std::string>& idrel_name, Json& reply) {
  const std::string key = bot_key(caller);
  const MonoTime now = engine.monotonic_now();
  SessionState state;
  if (auto it = engine.sessions.find(key); it != engine.sessions.end()) {
    // An expired session is dropped and the caller starts with a fresh state, first-call brief
    // included. From the erase until the insert at the end the table holds no entry for this key,
    // so an early return in between would lose the session.
    if (session_live(it->second, now)) state = std::move(it->second);
    engine.sessions.erase(it);
  }

  std::optional<ResolvedIdrel> idrel;
  if (idrel_name) {
    // A name that does not resolve is treated like no name: the hints tied to a project are left
    // out.
    if (auto r = resolve_idrel(engine, *idrel_name)) idrel = std::move(*r);
  }

  std::vector<std::string> hints;
  bool briefed_now = false;
  // `calls` is 0 only on the first call, so a session that opens with focus or brief gets no
  // automatic brief later on.
  if (state.calls == 0 && tool != ToolId::idrel_focus && tool != ToolId::idrel_brief) {
    first_call_brief(engine, tool, caller, idrel, state, reply, hints, briefed_now);
  }

  if (tool == ToolId::idrel_brief && idrel) state.briefed.insert(idrel->id);
  if (tool == ToolId::idrel_recall) {
    if (auto w = reply.find("workflow"); w != reply.end() && w->is_object()) {
      // Recall has just shown this workflow, so it is marked as pointed out. Its ref has the same
      // "<id>/<path>" form as the one built below, which lets the two match.
      if (auto ref = w->find("ref"); ref != w->end() && ref->is_string()) state.workflows_pointed.insert(ref->get<std::string>());
    }
  }
  if (tool == ToolId::idrel_handoff) state.writes = 0;

  if (idrel) state.current_idrel = idrel->id;
  if (idrel && tool != ToolId::idrel_focus) {
    const std::string& id = idrel->id;
    // Tools that list, create, check or catch up are not told to fetch a brief first, nor is the
    // brief itself.
    if (!state.briefed.contains(id) && !briefed_now && tool != ToolId::idrel_list && tool != ToolId::idrel_ping &&
        tool != ToolId::idrel_brief && tool != ToolId::idrel_create && tool != ToolId::idrel_catch_up) {
      hints.push_back(fmt::format("Call idrel_brief for '{}' first; its Rules apply.", id));
    }
    if (auto text = workflow_hint_text(engine, tool, args, id)) {
      if (auto match = best_workflow_match(engine, id, *text)) {
        const std::string ref = id + "/" + match->doc.path;
        // The insert succeeds only the first time, so each workflow is pointed out once per
        // session.
        if (state.workflows_pointed.insert(ref).second) {
          hints.push_back(
              fmt::format("Workflow '{}' matches this; call idrel_recall first.", shown_workflow_name(match->doc.title)));
        }
      }
    }
    if (tool == ToolId::idrel_brief || tool == ToolId::idrel_recall || tool == ToolId::task_list ||
        tool == ToolId::task_claim) {
      claim_hint(engine, caller, args, id, state, hints);
    }
    // `calls` does not yet include this call, so besides a brief the count is checked on the 11th,
    // 21st and later such calls.
    if (tool == ToolId::idrel_brief || (state.calls != 0 && state.calls % 10 == 0)) {
      const std::size_t n = inbox_count(read_idrel_text(engine, id, kInboxMd).value_or(std::string()));
      if (n >= 10) hints.push_back(fmt::format("The inbox holds {} unfiled notes; mention it to the user.", n));
    }
  }

  if (is_write_tool(tool) && tool != ToolId::idrel_handoff) ++state.writes;
  // Completing a task brings the reminder at any count above 2. Other tools bring it while the
  // count stands at 3, 8, 13 and so on, so it does not come with every write.
  if (state.writes > 2 &&
      (tool == ToolId::task_complete || (tool != ToolId::idrel_handoff && state.writes % 5 == 3))) {
    hints.emplace_back("No handoff yet this session; call idrel_handoff before you stop.");
  }

  // Focus gets an empty list, but its call is still counted and stored below.
  reply["hints"] = tool == ToolId::idrel_focus ? std::vector<std::string>{} : fitted_hints(hints);
  ++state.calls;
  state.last_seen = now;
  engine.sessions.insert_or_assign(key, std::move(state));
  prune_sessions(engine, now);
}

}  // namespace ulvane
