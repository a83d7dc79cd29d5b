// The reply hints and the first-call brief by tool and session state, through call_tool on the focus
// fixture (and add_nudges itself for the handoff reset).
#include <gtest/gtest.h>

#include "core/base/caller.hpp"
#include "core/base/text.hpp"
#include "core/library/engine.hpp"
#include "core/packs/nudges.hpp"
#include "core/packs/focus_library.hpp"

namespace ulvane::ops_test {
namespace {

using Strings = std::vector<std::string>;

// The closing line of a first-call brief. The token count and the length limit leave it out, so
// the tests subtract it before they compare.
constexpr std::string_view kTurn =
    "Each turn call idrel_focus first; before each task call idrel_recall; log as you go; call idrel_handoff at "
    "the end.\n";
const std::string kWorkflowHint = "Workflow 'Deploy the web app' matches this; call idrel_recall first.";
// Rests on the fixture's web project, where cursor holds T-002.
const std::string kClaimHint = "T-002 is claimed by cursor until 12:00; pick another task.";
const std::string kReminder = "No handoff yet this session; call idrel_handoff before you stop.";

// at() throws when the member is missing, so each reply read through here must carry "hints", even
// if the list is empty.
Strings hints(const Json& reply) { return reply.at("hints").get<Strings>(); }

TEST(FirstCallBrief, GivenOnceWithTheTurnLine) {
  FocusLibrary lib;
  const Json first = lib.ok("idrel_log", {{"idrel", "web"}, {"kind", "did"}, {"text", "Renamed a file."}});
  // Must stop the test here: operator[] on a const Json is undefined for a missing key.
  ASSERT_TRUE(first.contains("first_call_brief"));
  const Json& b = first["first_call_brief"];
  EXPECT_EQ(b["idrel"], "web");
  EXPECT_EQ(b["note"], kFirstCallNote);
  const std::string brief = b["brief"].get<std::string>();
  EXPECT_TRUE(brief.starts_with("# Brief: Web App (web)\n")) << brief;
  EXPECT_TRUE(brief.ends_with(kTurn));
  // Four characters make a token, rounded up: 101 characters would give (101 + 3) / 4 = 26.
  // Characters are counted, not bytes, and the turn line is left out.
  EXPECT_EQ(b["tokens"].get<std::size_t>(), (char_count(brief) - char_count(kTurn) + 3) / 4);
  // The claim on T-002 is already there, but the reply with the brief holds no hints. It comes
  // with the second call below.
  EXPECT_EQ(hints(first), Strings{});
  // Briefed by the first call: no reminder later, and no second brief.
  const Json second = lib.ok("task_list", {{"idrel", "web"}});
  EXPECT_FALSE(second.contains("first_call_brief"));
  EXPECT_EQ(hints(second), Strings{kClaimHint});
}

// An Idrel is briefed unasked only if it is the single one; with two and none named, a hint asks
// the caller to choose. In the bot's record 0, off and false switch the brief off in any letter
// case and with blanks around them, while "yes" does not. A record that can't be parsed gives no
// brief either.
TEST(FirstCallBrief, WhichIdrelAndWhenOff) {
  const struct {
    const char* name;
    bool one_idrel;
    // Written to the record of the caller that lib.ok uses by default.
    const char* record;  // bots/claude-code.md, or null
    const char* tool;
    Json args;
    bool brief;
    Strings hints;
  } cases[] = {
      {"two Idrels, none named", false, nullptr, "idrel_search", {{"query", "zzz"}}, false,
       {"Call idrel_list, then idrel_brief for the project you are on."}},
      {"idrel_list asks nothing", false, nullptr, "idrel_list", Json::object(), false, {}},
      {"one Idrel is briefed", true, nullptr, "idrel_ping", Json::object(), true, {}},
      {"off: 0", true, "---\nfirst_call_brief: 0\n---\n", "idrel_ping", Json::object(), false, {}},
      {"off: Off", true, "---\nfirst_call_brief:  Off \n---\n", "idrel_ping", Json::object(), false, {}},
      {"off: false", true, "---\nfirst_call_brief: FALSE\n---\n", "idrel_ping", Json::object(), false, {}},
      {"other value", true, "---\nfirst_call_brief: yes\n---\n", "idrel_ping", Json::object(), true, {}},
      {"mode none", true, "---\nidrels: {api: none}\n---\n", "idrel_ping", Json::object(), false, {}},
      {"broken record", true, "---\nidrels {api\n---\n", "idrel_ping", Json::object(), false, {}},
      {"focus first", true, nullptr, "idrel_focus", {{"intent", "x y z"}, {"bot", "b"}}, false, {}},
  };
  for (const auto& c : cases) {
    FocusLibrary lib;
    // Leaves api as the only Idrel.
    if (c.one_idrel) std::filesystem::remove_all(lib.root() / "projects/web");
    if (c.record) lib.put("bots/claude-code.md", c.record);
    const Json reply = lib.ok(c.tool, c.args);
    EXPECT_EQ(reply.contains("first_call_brief"), c.brief) << c.name;
    EXPECT_EQ(hints(reply), c.hints) << c.name;
    // Whatever happened, the first call is used up.
    EXPECT_FALSE(lib.ok("idrel_ping", Json::object()).contains("first_call_brief")) << c.name;
  }
}

TEST(FirstCallBrief, LongBriefIsCut) {
  FocusLibrary lib;
  std::string rules;
  // Each line has 63 characters, so the 40 rules come to 2520, well over the 1540 that are kept.
  for (int i = 0; i < 40; ++i) rules += "- " + std::string(60, static_cast<char>('a' + i % 26)) + "\n";
  lib.put("projects/web/idrel.md", "# Web\n## Rules\n" + rules);
  const Json reply = lib.ok("idrel_ping", {{"idrel", "web"}});
  const std::string brief = reply["first_call_brief"]["brief"].get<std::string>();
  const std::string tail = "\n(Call idrel_brief for the rest.)\n" + std::string(kTurn);
  ASSERT_TRUE(brief.ends_with(tail));
  // The 1540 include the ellipsis that marks the cut. It is one character but three bytes, hence
  // char_count and not size().
  EXPECT_EQ(char_count(brief) - char_count(tail), 1540u);
  EXPECT_TRUE(brief.substr(0, brief.size() - tail.size()).ends_with("\xE2\x80\xA6"));
}

TEST(Hints, ByToolAndSession) {
  FocusLibrary lib;
  lib.ok("idrel_brief", {{"idrel", "api"}});  // the first call: no first-call brief
  // Not briefed on web: the reminder, then the workflow hint once.
  EXPECT_EQ(hints(lib.ok("idrel_search", {{"idrel", "web"}, {"query", "deploy the web app"}})),
            (Strings{"Call idrel_brief for 'web' first; its Rules apply.", kWorkflowHint}));
  // The reminder comes back for as long as web has not been briefed; the workflow hint is used up.
  EXPECT_EQ(hints(lib.ok("idrel_search", {{"idrel", "web"}, {"query", "deploy the web app"}})),
            (Strings{"Call idrel_brief for 'web' first; its Rules apply."}));
  const Json brief = lib.ok("idrel_brief", {{"idrel", "web"}});
  EXPECT_EQ(hints(brief), Strings{kClaimHint});
  // The claim hint came with the brief and is not given twice.
  EXPECT_EQ(hints(lib.ok("task_list", {{"idrel", "web"}})), Strings{});
  // The caller's own claim is passed over; focus replies never carry hints.
  const Json other = lib.ok("task_list", {{"idrel", "web"}}, "cursor");
  EXPECT_TRUE(other.contains("first_call_brief"));
  EXPECT_EQ(hints(other), Strings{});
  EXPECT_EQ(hints(lib.ok("idrel_focus", {{"intent", "deploy the web app"}, {"bot", "Claude Code"}})), Strings{});

  // Writes 3 and 8 remind; a task_complete as 4th write too.
  FocusLibrary w;
  // Uses up the first call and is not a write itself, so the loop index equals the write count.
  w.ok("idrel_brief", {{"idrel", "api"}});
  Strings got;
  for (int i = 1; i <= 8; ++i) {
    const Json r = i == 4 ? w.ok("task_complete", {{"idrel", "api"}, {"task_id", "T-001"}, {"result", "done"}})
                          : w.ok("idrel_log", {{"idrel", "api"}, {"kind", "did"}, {"text", "Step " + std::to_string(i)}});
    const Strings h = hints(r);
    got.push_back(std::find(h.begin(), h.end(), kReminder) != h.end() ? "R" : "-");
  }
  EXPECT_EQ(got, (Strings{"-", "-", "R", "R", "-", "-", "-", "R"}));
  // The handoff sets the count back, and is no write of its own count.
  Json reply = Json::object();
  // Called directly, so no handoff tool runs and the reset can only come from add_nudges. It also
  // has to put "hints" into the empty reply.
  add_nudges(w.engine(), ToolId::idrel_handoff, Json::object(), caller_new("Claude Code"), std::string("api"), reply);
  // The caller name "Claude Code" becomes the key "claude-code", the session that made the eight
  // writes above.
  EXPECT_EQ(w.engine().sessions.at("claude-code").writes, 0u);
  EXPECT_EQ(hints(reply), Strings{});
}

TEST(Hints, RecalledWorkflowIsNotHintedAndRunsOut) {
  FocusLibrary lib;
  const Json recall = lib.ok("idrel_recall", {{"idrel", "web"}, {"task", "deploy the web app"}});
  EXPECT_EQ(hints(recall), Strings{kClaimHint});
  // The same text would match the workflow, but recall has already given it. The claim hint went
  // out with the recall reply, so nothing is left.
  EXPECT_EQ(hints(lib.ok("idrel_log", {{"idrel", "web"}, {"kind", "did"}, {"text", "deploy the web app"}})), Strings{});

  // Twelve inbox items: with the brief and on calls 11 and 21.
  FocusLibrary inbox;
  std::string items = "# Inbox\n\n## Items\n";
  for (int i = 0; i < 12; ++i) items += "- 2026-12-01 · bot · note " + std::to_string(i) + "\n";
  inbox.put("projects/api/inbox.md", items);
  const std::string inbox_hint = "The inbox holds 12 unfiled notes; mention it to the user.";
  std::vector<int> with;
  // Goes one call past 21 to show that the hint falls silent again after its turn.
  for (int call = 1; call <= 22; ++call) {
    const Strings h = hints(call == 1 ? inbox.ok("idrel_brief", {{"idrel", "api"}}) : inbox.ok("task_list", {{"idrel", "api"}}));
    if (std::find(h.begin(), h.end(), inbox_hint) != h.end()) with.push_back(call);
  }
  EXPECT_EQ(with, (std::vector<int>{1, 11, 21}));
}

TEST(Hints, FourDueKeepThreeWithinWords) {
  FocusLibrary lib;
  std::string items = "# Inbox\n\n## Items\n";
  for (int i = 0; i < 12; ++i) items += "- 2026-12-01 · bot · note " + std::to_string(i) + "\n";
  lib.put("projects/web/inbox.md", items);
  lib.ok("idrel_brief", {{"idrel", "api"}});
  // Brief reminder, workflow, claim and inbox due at once: the first three fit 59 words.
  lib.engine().sessions.at("claude-code").calls = 10;
  const Strings h = hints(lib.ok("task_claim", {{"idrel", "web"}, {"task_id", "T-001"}, {"note", "deploy the web app"}}));
  // The three kept hints have 8, 10 and 10 words. The inbox hint would bring 28 to only 39, so it
  // is the limit of three that drops it, not the 59 words.
  EXPECT_EQ(h, (Strings{"Call idrel_brief for 'web' first; its Rules apply.", kWorkflowHint, kClaimHint}));
}

TEST(Hints, FittedWithinThreeAndFiftyNineWords) {
  const auto words = [](int n, char c) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::string(1, c);
    return s;
  };
  // In the first row 30 + 29 is exactly 59, so one more word is too many. In the second, 30 + 30
  // is over and that hint is skipped, but the walk goes on: 5 and 1 still fit, and the last falls
  // to the limit of three. A hint too long by itself is dropped the same way, and a repeated text
  // is kept once.
  const struct {
    Strings in;
    Strings kept;
  } cases[] = {
      {{words(30, 'a'), words(29, 'b'), words(1, 'c')}, {words(30, 'a'), words(29, 'b')}},
      {{words(30, 'a'), words(30, 'b'), words(5, 'c'), words(1, 'd'), words(1, 'e')},
       {words(30, 'a'), words(5, 'c'), words(1, 'd')}},
      {{words(60, 'a'), words(2, 'b')}, {words(2, 'b')}},
      {{"x y", "x y", "z"}, {"x y", "z"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fitted_hints(c.in), c.kept) << c.in.size();
}

TEST(Hints, ShownWorkflowNames) {
  // The leading word goes, in any letter case, only if a separator follows and a name remains:
  // "Workflows for CI" stays whole, and "Workflow: " is merely trimmed. The "Deploy" literal is
  // split off because its "De" would otherwise be read as part of the hex escape.
  const struct {
    const char* title;
    const char* shown;
  } cases[] = {
      {"Workflow: Release", "Release"},       {"  workflow \xE2\x80\x94 - Ship  ", "Ship"},
      {"Workflow", "Workflow"},               {"Workflows for CI", "Workflows for CI"},
      {"Workflow: ", "Workflow:"},            {"Workflow:x", "x"},
      {"Workflow\xE2\x80\x93" "Deploy", "Deploy"}, {"Workflow  :::", "Workflow  :::"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_workflow_name(c.title), c.shown) << c.title;
  // The prefix is removed before the cut to 40 characters, so all 39 places before the ellipsis go
  // to the name.
  EXPECT_EQ(shown_workflow_name("Workflow: " + std::string(50, 'x')), std::string(39, 'x') + "\xE2\x80\xA6");
}

TEST(Sessions, ExpireAfterThirtyMinutes) {
  FocusLibrary lib;
  EXPECT_TRUE(lib.ok("idrel_ping", {{"idrel", "web"}}).contains("first_call_brief"));
  // One second short of the limit keeps the session; 1800 seconds exactly ends it.
  lib.idle(std::chrono::seconds(1799));
  EXPECT_FALSE(lib.ok("idrel_ping", {{"idrel", "web"}}).contains("first_call_brief"));
  lib.idle(std::chrono::seconds(1800));
  EXPECT_TRUE(lib.ok("idrel_ping", {{"idrel", "web"}}).contains("first_call_brief"));
  // A failed call changes nothing; each session key has its own state.
  lib.idle(std::chrono::seconds(1800));
  // Comes first after the session has run out. If a failed call used up the first-call brief, the
  // last check of this test would fail.
  EXPECT_FALSE(lib.call("idrel_read", {{"idrel", "web"}, {"path", "nope.md"}}));
  const Caller session = with_session(caller_new("Claude Code"), "p1");
  // Same bot with another session key: it gets its own brief and leaves the one of the plain
  // caller unspent for the next line.
  EXPECT_TRUE(call_tool(lib.engine(), "idrel_ping", Json{{"idrel", "web"}}, session)->contains("first_call_brief"));
  EXPECT_TRUE(lib.ok("idrel_ping", {{"idrel", "web"}}).contains("first_call_brief"));
}

}  // namespace
}  // namespace ulvane::ops_test
