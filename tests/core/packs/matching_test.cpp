// The per-item matching steps: workflow scores and reasons, recall's JSON, the rounding of scores,
// the task-for-intent score and the decision links.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/base/text.hpp"
#include "core/packs/matching.hpp"

namespace ulvane {
namespace {

WorkflowDoc doc(std::string name, std::string title, std::vector<std::string> triggers, std::string body = "") {
  WorkflowDoc d;
  d.path = "workflows/" + name + ".md";
  d.name = std::move(name);
  d.title = std::move(title);
  d.triggers = std::move(triggers);
  d.body = std::move(body);
  return d;
}

WorkflowMatchContext context(std::string task, const std::vector<std::string>& dids = {}) {
  return workflow_match_context(std::move(task), dids);
}

TEST(ScoreWorkflow, PhrasesCoverageSearchAndHistory) {
  // Every keyword of the request is in the workflow and a trigger is contained: 0.4 * 1 + 0.3 * 1.
  WorkflowMatch m = score_workflow(doc("deploy", "Deploy", {"deploy"}, "web app"), context("please deploy the web app"));
  EXPECT_DOUBLE_EQ(m.score, 0.4 * 1.0 + 0.3 * 1.0);
  EXPECT_EQ(m.reason, "matches 'deploy'");

  // A trigger of three bytes never counts by containment; the title ties and the trigger stays best.
  m = score_workflow(doc("ci", "ci", {"ci"}), context("fix ci now"));
  EXPECT_EQ(m.reason, "matches 'ci'");
  EXPECT_LT(m.score, 0.4 * 1.0 + 0.3);

  // A long contained trigger is reported clipped to 40 characters.
  const std::string longer(45, 'q');
  m = score_workflow(doc("x", "x", {longer}), context("run " + longer));
  EXPECT_EQ(m.reason, "matches '" + std::string(39, 'q') + "\xE2\x80\xA6'");

  // Search score without coverage is gated off; with half the keywords covered it counts fully.
  WorkflowMatchContext ctx = context("zebra giraffe");
  ctx.search_scores = {{"workflows/zoo.md", 2.0}};
  ctx.best_search_score = 4.0;
  const double d = std::max(text_similarity("zebra giraffe", "Animals"), text_similarity("zebra giraffe", "zoo"));
  m = score_workflow(doc("zoo", "Animals", {}, "nothing here"), ctx);
  EXPECT_DOUBLE_EQ(m.score, 0.4 * d);
  m = score_workflow(doc("zoo", "Animals", {}, "a zebra"), ctx);
  EXPECT_DOUBLE_EQ(m.score, 1.0 * 0.3 * 0.5 + 0.4 * d + 0.3 * 0.5);  // e = 2 / 4, J = 1 / 2
  ctx.best_search_score = 2.0;
  EXPECT_EQ(score_workflow(doc("zoo", "Animals", {}, "a zebra"), ctx).reason, "text match");
  ctx.best_search_score = 0;  // no hits at all: never a text match
  EXPECT_EQ(score_workflow(doc("zoo", "Animals", {}, "a zebra"), ctx).reason, "weak match");

  // Recent use: by title keywords or by the exact name; at most 0.06.
  const WorkflowMatchContext used = context("", {"ran release-build", "Release-Build again", "built the release",
                                                 "release build", "did release-build", "x"});
  m = score_workflow(doc("release-build", "release build", {}), used);
  EXPECT_DOUBLE_EQ(m.score, 0.06);  // four uses, capped at three
  m = score_workflow(doc("release-build", "Other title", {}), context("", {"ran Release-Build"}));
  EXPECT_DOUBLE_EQ(m.score, 0.0);  // another letter case does not count by containment
}

TEST(ScoreWorkflow, RecentUsesCountEachTextOnce) {
  const std::vector<std::string> title = keywords_of("release build");
  const struct {
    std::vector<std::string> dids;
    std::string name;
    std::size_t uses;
  } cases[] = {
      {{"release-build and release-build again", "x"}, "release-build", 1},  // twice in one text
      {{"ab", "b", "abab"}, "ab", 2},
      {{"a release-build", "the release build", "release build"}, "release-build", 3},
      {{"rel", "ease-build"}, "release-build", 0},  // never across two texts
      {{"release build", "x", "y", "z"}, "", 3},      // the empty name is in every text; capped
      {{}, "release-build", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RecentDids(c.dids).uses(title, c.name, 3), c.uses) << c.name;
}

TEST(Rounding, TwoDecimalsHalfAwayFromZero) {
  struct Case {
    double in;
    Json want;
  };
  const std::vector<Case> cases = {
      {0.125, 0.13}, {2.675, 2.68}, {0.285, 0.28}, {1.005, 1.0}, {0.0, 0.0}, {-0.125, -0.13},
      {std::numeric_limits<double>::infinity(), nullptr}, {std::nan(""), nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(json_compact(rounded_score(c.in)), json_compact(c.want)) << c.in;
  EXPECT_EQ(0.285 * 100, 28.499999999999996);
}

TEST(AlsoConsider, ThresholdSkipAndLimit) {
  auto match = [](std::string name, double score) {
    return WorkflowMatch{doc(name, "T " + name, {}), "weak match", score};
  };
  const std::vector<WorkflowMatch> matches = {match("top", 0.9), match("a", 0.225), match("b", 0.2249),
                                              match("c", 0.5),   match("d", 0.4),   match("e", 0.3)};
  EXPECT_EQ(json_compact(Json(also_consider_json(matches, 1, 2, "web"))),
            R"([{"name":"T a","ref":"web/workflows/a.md","score":0.23},)"
            R"({"name":"T c","ref":"web/workflows/c.md","score":0.5}])");
  EXPECT_EQ(also_consider_json(matches, 0, 1, "web").size(), 1u);
  EXPECT_TRUE(also_consider_json(matches, 9, 2, "web").empty());
  EXPECT_TRUE(also_consider_json({match("n", std::nan(""))}, 0, 2, "web").empty());
}

TEST(TaskMatch, JsonMembers) {
  EXPECT_EQ(json_compact(task_match_json({"T-014", std::string(121, 't'), std::nullopt, 0.125, std::nullopt}, "web")),
            R"({"claimed_by":null,"id":"T-014","priority":null,"ref":"web/tasks.md#T-014","score":0.13,"title":")" +
                std::string(119, 't') + "\xE2\x80\xA6\"}");
  EXPECT_EQ(json_compact(task_match_json({"T-1", "x", "p1", 1.0, "bob"}, "w")),
            R"({"claimed_by":"bob","id":"T-1","priority":"p1","ref":"w/tasks.md#T-1","score":1.0,"title":"x"})");
}

TEST(TaskIntent, ShareOfIntentKeywords) {
  Task t;
  t.title = "Fix the login page";
  t.notes = {"check sessions"};
  EXPECT_DOUBLE_EQ(task_intent_score(keyword_set("login session cookie"), t), 2.0 / 3);
  EXPECT_DOUBLE_EQ(task_intent_score(KeywordSet{}, t), 0);
}

TEST(DecisionLinks, HeadingsAndMatchTexts) {
  const std::vector<DecisionEntry> entries = {
      {"### D-001 · 2026-01-01 · One", 1, "Decision: first\n"},
      {"### ### D-002 · 2026-01-02 · Two · with dots", 2, "Why: x\r\nDecision: second\nDecision: later\n"},
      {"### D-003 only", 3, ""},
  };
  EXPECT_EQ(find_by_heading(entries, "D-002 · 2026-01-02 · Two · with dots"), entries[1]);
  EXPECT_EQ(find_by_heading(entries, "d-001 · 2026-01-01 · One"), std::nullopt);
  EXPECT_EQ(decision_match_text(entries[1]), "Two · with dots second");
  EXPECT_EQ(decision_match_text(entries[2]), " ");
  EXPECT_EQ(hit_refs({SearchHit{"web", "tasks.md", "T-001", "", "task", "s", 1.5}}),
            (std::vector<HitRef>{{"tasks.md", "T-001", 1.5}}));
}

}  // namespace
}  // namespace ulvane
