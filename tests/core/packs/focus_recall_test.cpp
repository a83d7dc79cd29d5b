// idrel_focus and idrel_recall through call_tool on the focus fixture: whole packs, the fitting
// invariants over budgets and contents, picking the Idrel, and recall's edges.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/text.hpp"
#include "core/library/engine.hpp"
#include "core/packs/focus.hpp"
#include "core/packs/recall.hpp"
#include "core/packs/token_budget.hpp"
#include "core/packs/focus_library.hpp"

namespace ulvane::ops_test {
namespace {

using Strings = std::vector<std::string>;

// Reads in binary so that line ends are compared as stored. A file that can't be opened gives an
// empty string, and the comparison then fails as a plain text difference.
std::string golden(std::string_view name) {
  std::ifstream in(std::filesystem::path(ULVANE_FIXTURES) / "focus-golden" / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  if (std::getenv("ULVANE_WRITE_GOLDEN")) return {};
  return s.str();
}

// With ULVANE_WRITE_GOLDEN set, even to an empty value, the text is written and nothing is
// compared, so the golden checks can't fail in that mode. The folder must exist already, because
// an ofstream doesn't create one.
void check_golden(std::string_view name, const std::string& text) {
  if (std::getenv("ULVANE_WRITE_GOLDEN")) {
    std::ofstream(std::filesystem::path(ULVANE_FIXTURES) / "focus-golden" / name, std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, golden(name)) << name;
}

// The bot name matters: its slug, claude-code, is what the claims and the bot record are matched
// against. Without max_tokens the argument is left out, and the tool uses its default of 700.
Json focus_args(std::string intent, std::optional<int> max_tokens = std::nullopt) {
  Json a{{"project", "web"}, {"intent", std::move(intent)}, {"bot", "Claude Code"}};
  if (max_tokens) a["max_tokens"] = *max_tokens;
  return a;
}

TEST(FocusPack, GoldenPacks) {
  FocusLibrary lib;
  const Json full = lib.ok("idrel_focus", focus_args("deploy the web app"));
  check_golden("focus-700.md", full["text"].get<std::string>());
  // Kept keys come in rank order. The two gotcha blocks share one key, so a key does not identify
  // a block.
  EXPECT_EQ(full["kept"].get<Strings>(),
            (Strings{"task T-001", "workflow deploy", "gotcha", "gotcha", "goal", "D-003", "blocked"}));
  EXPECT_EQ(full["workflow"], "web/workflows/deploy.md");
  EXPECT_EQ(full["decisions"].get<Strings>(), Strings{"D-003"});
  EXPECT_EQ(full["hints"].get<Strings>(), Strings{});
  const Json small = lib.ok("idrel_focus", focus_args("deploy the web app", 120));
  check_golden("focus-120.md", small["text"].get<std::string>());
  // The workflow member follows the text: once the workflow block is dropped, the reply no longer
  // names it.
  EXPECT_EQ(small["workflow"], nullptr);
  // The pack at 700 held two gotchas, but their label appears once here, since trimmed does not
  // repeat labels.
  EXPECT_EQ(small["trimmed"].get<Strings>(),
            (Strings{"dropped task T-001", "dropped workflow deploy", "dropped gotcha", "dropped goal", "dropped D-003",
                     "dropped blocked"}));
}

// Runs each budget against two kinds of content that are hard to fit: Rules longer than most
// budgets, and claimed tasks with long titles and notes. Whatever is cut, the reply must stay
// within the clamped budget, report its true size and end with the closing line.
TEST(FocusPack, FittingInvariants) {
  for (int budget : {0, 120, 700, 1500, 9000}) {
    for (bool rules : {true, false}) {
      FocusLibrary lib;
      std::string md = "# Web\n## Goal\nShip the web app.\n## Rules\n";
      if (rules) {
        // Each line takes 152 or 153 characters, so the thirty come to 4580, or 1145 tokens. That
        // is too much for 120 and 700 but within 1500, which is why the check for the more Rules
        // line leaves the top budget out.
        for (int i = 0; i < 30; ++i) md += "- Rule " + std::to_string(i) + " " + std::string(142, 'r') + "\n";
      }
      lib.put("projects/web/idrel.md", md);
      if (!rules) {
        std::string tasks = "## Open\n";
        for (int i = 1; i <= 3; ++i) {
          // The far end date keeps the claims live whatever the clock says. Three claims are made
          // so that the limit of two can be seen below.
          tasks += "- [ ] T-00" + std::to_string(i) + " Deploy " + std::string(140, 'x') +
                   " · claimed: claude-code until 2099-01-01 10:00\n  note one " + std::string(130, 'n') + "\n  note two\n";
        }
        lib.put("projects/web/tasks.md", tasks + "## Done\n");
      }
      const Json r = lib.ok("idrel_focus", focus_args("deploy the web app", budget));
      // The same clamp as the tool's, worked out here on its own: 0 becomes 120 and 9000 becomes
      // 1500.
      const std::size_t clamped = std::min(std::max(budget, 120), 1500);
      const std::string text = r["text"].get<std::string>();
      SCOPED_TRACE(std::to_string(budget) + (rules ? " rules" : " claims"));
      EXPECT_EQ(r["max_tokens"].get<std::size_t>(), clamped);
      EXPECT_LE(r["tokens"].get<std::size_t>(), clamped);
      EXPECT_EQ(r["tokens"].get<std::size_t>(), estimate_tokens(text));
      EXPECT_TRUE(text.ends_with("end with idrel_handoff.\n")) << text;
      // Kept and dropped together are every block, in rank order.
      auto m = gather_focus(lib.engine(), caller_new("Claude Code"), ResolvedIdrel{"web", "Web App"}, "Claude Code",
                            "deploy the web app", clamped);
      ASSERT_TRUE(m);
      Strings all = r["kept"].get<Strings>();
      for (const std::string& k : r["dropped"].get<Strings>()) all.push_back(k);
      Strings ranked;
      for (const FocusItem& i : m->items) ranked.push_back(i.key);
      // Since the kept keys come first and the joined list must equal the ranking, the kept blocks
      // are a prefix of it. Once one block is dropped, no lower one may slip in to fill the room.
      EXPECT_EQ(all, ranked);
      const Strings trimmed = r["trimmed"].get<Strings>();
      for (const std::string& k : r["dropped"].get<Strings>()) {
        EXPECT_EQ(std::count(trimmed.begin(), trimmed.end(), "dropped " + k), 1) << k;
      }
      if (!rules) {
        // The third claim is left out, and the first two are named at every budget, even where
        // their blocks had to be dropped.
        EXPECT_EQ(r["claimed"].get<Strings>(), (Strings{"T-001", "T-002"}));
      }
      if (rules && clamped < 1500) {
        EXPECT_NE(text.find("- (more Rules: call idrel_brief)\n"), std::string::npos);
      }
    }
  }
  // A hard cut keeps at most 4 x budget - 1 characters and ends with the stay line.
  FocusLibrary lib;
  // One rule of 600 characters and two claims of 200 overflow 480 characters even after every
  // ranked block is gone, so the fitter has to cut inside the text.
  lib.put("projects/web/idrel.md", "# Web\n## Rules\n- " + std::string(600, 'r') + "\n");
  lib.put("projects/web/tasks.md", "## Open\n- [ ] T-001 " + std::string(200, 'a') + " · claimed: claude-code until 2099-01-01 10:00\n"
                                   "- [ ] T-002 " + std::string(200, 'b') + " · claimed: claude-code until 2099-01-01 10:00\n## Done\n");
  const Json r = lib.ok("idrel_focus", focus_args(std::string(30, 'w') + " deploy", 120));
  const std::string text = r["text"].get<std::string>();
  EXPECT_EQ(r["trimmed"].back(), "hard cut");
  // 4 x 120 - 1 = 479. The closing line is put after the cut and counts towards this limit, so the
  // text gives way and the instructions don't.
  EXPECT_LE(char_count(text), 479u);
  EXPECT_TRUE(text.ends_with("\nStay on track: this intent only; follow the Rules, log with idrel_log, end with idrel_handoff.\n"));
}

// Without a project the tool looks for one in turn: live claims, the session, the bot record, the
// only Idrel. Where the signs point to more than one, it asks and does not guess.
TEST(FocusPack, PickingTheIdrel) {
  const Json no_project{{"intent", "deploy the web app"}, {"bot", "Claude Code"}};
  const std::string which = "Which project? Pass project (an Idrel id or title); call idrel_list to see them.";
  {  // Two Idrels, nothing to go by; then a live claim in api picks it; claims in both ask again.
    FocusLibrary lib;
    EXPECT_EQ(lib.err("idrel_focus", no_project).message, which);
    lib.put("projects/api/tasks.md", "## Open\n- [ ] T-001 Version it · claimed: claude-code until 2099-01-01 10:00\n## Done\n");
    EXPECT_EQ(lib.ok("idrel_focus", no_project)["idrel"], "api");
    lib.put("projects/web/tasks.md", "## Open\n- [ ] T-009 Ship · claimed: claude-code until 2099-01-01 10:00\n## Done\n");
    // The record names web alone, yet the answer is still the question. Claims in two Idrels end
    // the search, and a later source is not used to settle them.
    lib.put("bots/claude-code.md", "---\nidrels: {web: read-write}\n---\n");
    lib.idle(std::chrono::minutes(31));  // past the session that the last focus call left on api
    EXPECT_EQ(lib.err("idrel_focus", no_project).message, which);
  }
  {  // The session's Idrel while it is less than 30 minutes old.
    // The limit is strict: at exactly 30 minutes the session no longer counts. An empty name
    // stands for a call that failed.
    for (const auto& [minutes, picked] : std::vector<std::pair<int, std::string>>{{29, "api"}, {30, ""}, {31, ""}}) {
      FocusLibrary lib;
      lib.ok("idrel_ping", {{"idrel", "api"}});
      lib.idle(std::chrono::minutes(minutes));
      auto r = lib.call("idrel_focus", no_project);
      EXPECT_EQ(r ? (*r)["idrel"].get<std::string>() : std::string(), picked) << minutes;
    }
  }
  {  // The bot record names one Idrel; the only Idrel; mode none is refused.
    FocusLibrary lib;
    // The record has two entries, but no Idrel is called gone, so only api counts. Read-only
    // access is enough for a focus pack.
    lib.put("bots/claude-code.md", "---\nidrels: {api: read-only, gone: read-write}\n---\n");
    EXPECT_EQ(lib.ok("idrel_focus", no_project)["idrel"], "api");
    // With web removed, api is picked as the only Idrel, and only then is the access mode checked.
    // The reply is a refusal that names api, not the question about which project.
    std::filesystem::remove_all(lib.root() / "projects/web");
    lib.put("bots/claude-code.md", "---\nidrels: {api: none}\n---\n");
    EXPECT_EQ(lib.err("idrel_focus", no_project).message, "Claude Code has no access to Idrel 'api'.");
  }
  FocusLibrary lib;
  // No project is given here and the fixture has two Idrels, yet the error is about the intent, so
  // the intent is checked before the picking starts.
  EXPECT_EQ(lib.err("idrel_focus", {{"intent", " \n "}, {"bot", "b"}}).message,
            "intent is empty. Pass the user's prompt or what you are about to do, in a sentence or two.");
  Json unknown = focus_args("x");
  unknown["project"] = "nope";
  // A project that was named but does not exist is an error; the tool does not fall back to
  // picking one.
  EXPECT_EQ(lib.err("idrel_focus", unknown).kind, ErrorKind::not_found);
}

TEST(FocusPack, BudgetsAndWeights) {
  for (const auto& [given, budget] : std::vector<std::pair<std::optional<std::uint64_t>, std::size_t>>{
           {std::nullopt, 700}, {0, 120}, {1200, 1200}, {9000, 1500}}) {
    EXPECT_EQ(focus_budget(given), budget);
  }
  // Gotcha weights go left to right: 0.4 + 0.4 * w - 0.02 * i.
  FocusLibrary lib;
  auto m = gather_focus(lib.engine(), caller_new("Claude Code"), ResolvedIdrel{"web", "Web App"}, "Claude Code",
                        "deploy the web app", 700);
  ASSERT_TRUE(m);
  std::vector<double> gotchas;
  for (const FocusItem& i : m->items) {
    if (i.key == "gotcha") gotchas.push_back(i.weight);
  }
  // The doubles are compared exactly, so the expected values repeat the sum in the same order: 0.8
  // for the first gotcha and 0.78 for the second. Regrouping the terms could change the last bit
  // and fail the test.
  EXPECT_EQ(gotchas, (std::vector<double>{0.4 + 0.4 * 1.0 - 0.02 * 0, 0.4 + 0.4 * 1.0 - 0.02 * 1}));
  // Blockers by the bytes of the whole line, the last first.
  lib.put("projects/web/log/2026-12.md", "- 2026-12-01 10:00 · a · blocked · alpha\n- 2026-12-02 10:00 · a · blocked · delta\n"
                                         "- 2026-12-03 10:00 · a · blocked · zulu\n- 2026-12-04 10:00 · a · blocked · beta\n");
  m = gather_focus(lib.engine(), caller_new("Claude Code"), ResolvedIdrel{"web", "Web App"}, "Claude Code", "ok", 700);
  ASSERT_TRUE(m);
  Strings blocked;
  for (const FocusItem& i : m->items) {
    if (i.key == "blocked") blocked.push_back(i.text);
  }
  // Beta is the newest entry but comes last, so the text decides the order and not the date. Three
  // of the four blockers remain.
  EXPECT_EQ(blocked, (Strings{"- Blocked: zulu (2026-12-03)", "- Blocked: delta (2026-12-02)", "- Blocked: beta (2026-12-04)"}));
}

TEST(RecallPack, Golden) {
  FocusLibrary lib;
  const Json r = lib.ok("idrel_recall", {{"idrel", "web"}, {"task", "deploy the web app"}});
  check_golden("recall.md", r["text"].get<std::string>());
  // Scores add up from several parts and can pass 1. They are compared exactly, with two decimals.
  EXPECT_EQ(r["workflow"]["score"], 1.04);
  EXPECT_EQ(r["tasks"][1]["score"], 0.67);
  // The task is still listed although another bot holds it; the hint is what keeps the caller from
  // starting on it.
  EXPECT_EQ(r["hints"].get<Strings>(), Strings{"T-002 is claimed by cursor until 12:00; pick another task."});
}

TEST(RecallPack, PickedAndCloseWorkflows) {
  // Builds a match with just the fields that the picking reads: title, path and score. The lists
  // passed in below are already sorted from best to worst.
  const auto match = [](std::string title, double score) {
    WorkflowMatch m;
    m.doc.title = std::move(title);
    m.doc.path = "workflows/" + m.doc.title + ".md";
    m.score = score;
    return m;
  };
  const auto names = [](const RecallWorkflows& w) { return names_of(w.also_consider); };
  // 0.29 is not the workflow but a close one (0.29 >= 0.225); exactly 0.3 is the workflow, not repeated.
  const RecallWorkflows below = recall_workflows({match("a", 0.29), match("b", 0.225), match("c", 0.2)}, "web");
  EXPECT_FALSE(below.workflow);
  EXPECT_EQ(names(below), (Strings{"a", "b"}));
  // The reference is the Idrel id put before the path of the document, so it can be read without
  // knowing which Idrel was asked.
  EXPECT_EQ(below.also_consider[0]["ref"], "web/workflows/a.md");
  EXPECT_EQ(below.also_consider[0]["score"], 0.29);
  const RecallWorkflows at = recall_workflows({match("a", 0.3), match("b", 0.29), match("c", 0.28), match("d", 0.27)}, "web");
  ASSERT_TRUE(at.workflow);
  EXPECT_EQ(at.workflow->doc.title, "a");
  // At 0.27, d is above the 0.225 bound and still left out, because at most two close workflows
  // are listed.
  EXPECT_EQ(names(at), (Strings{"b", "c"}));
  EXPECT_TRUE(recall_workflows({}, "web").also_consider.empty());
}

TEST(RecallPack, Edges) {
  FocusLibrary lib;
  EXPECT_EQ(lib.err("idrel_recall", {{"idrel", "web"}, {"task", "   "}}).message,
            "task is empty. Say what you are about to do, in a sentence.");
  // The task is blank here as well, but the unknown Idrel wins: recall looks up the Idrel before
  // it checks the task.
  EXPECT_EQ(lib.err("idrel_recall", {{"idrel", "nope"}, {"task", "   "}}).kind, ErrorKind::not_found);
  // Limits; a log gotcha fills L = 1 before any workflow gotcha.
  const Json one = lib.ok("idrel_recall", {{"idrel", "web"}, {"task", "deploy script VPN"}, {"limit", 0}});
  EXPECT_EQ(one["last_time"].size(), 1u);
  EXPECT_EQ(one["gotchas"][0]["from"], "log");
  EXPECT_EQ(one["gotchas"][0]["text"], "The deploy script needs the VPN up.");
  // 100 reads as 20; tasks stay at most 3 whatever the limit.
  for (int i = 0; i < 25; ++i) {
    // Twenty-five matching entries are more than the cap of 20, so the cap is what stops the list
    // and not a lack of entries. The five tasks added next do the same for the cap of 3.
    lib.ok("idrel_log", {{"idrel", "web"}, {"text", "Checked the deploy script over VPN, run " + std::to_string(i)}});
  }
  for (int i = 0; i < 5; ++i) lib.ok("task_add", {{"idrel", "web"}, {"title", "Deploy script VPN check " + std::to_string(i)}});
  // The null case leaves the limit out and shows the default of 5.
  const std::pair<Json, std::size_t> limits[] = {{Json(100), 20}, {Json(7), 7}, {Json(), 5}};
  for (const auto& [limit, lines] : limits) {
    Json args = {{"idrel", "web"}, {"task", "deploy script VPN"}};
    if (!limit.is_null()) args["limit"] = limit;
    const Json r = lib.ok("idrel_recall", args);
    EXPECT_EQ(r["last_time"].size(), lines) << limit;
    EXPECT_EQ(r["tasks"].size(), 3u) << limit;
  }
  // No workflow: the no-match paragraph; stop words only: no tasks.
  const Json none = lib.ok("idrel_recall", {{"idrel", "api"}, {"task", "do it now"}});
  EXPECT_EQ(none["workflow"], nullptr);
  EXPECT_NE(none["text"].get<std::string>().find("\nNo workflow matches this yet."), std::string::npos);
  EXPECT_TRUE(none["tasks"].empty());
  // Without an index: no decisions and no last time, still an answer; a failing search fails it.
  ASSERT_TRUE(lib.engine().index->database().exec("DROP TABLE chunks"));
  // A broken search is not treated as one without hits: the whole call fails, so the caller is not
  // told that there is no history.
  EXPECT_FALSE(lib.call("idrel_recall", {{"idrel", "web"}, {"task", "deploy the web app"}}));
  lib.engine().index.reset();
  const Json bare = lib.ok("idrel_recall", {{"idrel", "web"}, {"task", "deploy the web app"}});
  EXPECT_TRUE(bare["decisions"].empty() && bare["last_time"].empty());
  // Workflows are matched without the index, so this part of the answer survives its loss.
  EXPECT_EQ(bare["workflow"]["why"], "matches 'deploy'");
  // A file reached through a link out of the Idrel reads as missing.
  const auto outside = lib.root() / "outside.md";
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the call reads it. The title repeats the words of the task, so it would surely match if
  // the link were followed.
  std::ofstream(outside) << "## Open\n- [ ] T-001 Deploy the web app secretly\n## Done\n";
  // The old file has to go first, because create_symlink fails when the path exists.
  std::filesystem::remove(lib.root() / "projects/web/tasks.md");
  std::filesystem::create_symlink(outside, lib.root() / "projects/web/tasks.md");
  EXPECT_TRUE(lib.ok("idrel_recall", {{"idrel", "web"}, {"task", "deploy the web app"}})["tasks"].empty());
}

}  // namespace
}  // namespace ulvane::ops_test
