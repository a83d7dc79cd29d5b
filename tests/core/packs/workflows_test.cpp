// Workflow files as the packs read them and the matcher over an Idrel's workflows folder.
#include <gtest/gtest.h>

#include "core/ops/ops_library.hpp"
#include "core/packs/pack_reads.hpp"
#include "core/packs/workflows.hpp"

namespace ulvane::ops_test {
namespace {

using Strings = std::vector<std::string>;

// One document exercises the parser's main rules together: the name from the path, the title from
// the first heading, the trigger list, and the sections that feed steps and gotchas.
TEST(ParseWorkflow, NamesTitlesSectionsAndGotchas) {
  const WorkflowDoc d = parse_workflow("workflows/Deploy.MD",
                                       "---\ntriggers:\n  - deploy\n  - 'ship it'\nowner: x\n- y\n---\n"
                                       "# Release it\n\n## Steps\n- Run tests\n2. Tag the release\n- 1.2. x\n"
                                       "Never push on Friday\n\n## Watch\n- Never push on Friday\n\n"
                                       "## Notes and tips\n- Avoid the VPN\n- plain note\n\n## Note\n- careful here\n"
                                       "## Procedures\n- ignored\n");
  // Only a lower-case .md ending is cut, so Deploy.MD stays whole, while release-build.md.md below
  // loses both endings along with both workflows/ prefixes.
  EXPECT_EQ(d.name, "Deploy.MD");
  EXPECT_EQ(d.title, "Release it");
  // Quotes around an item are removed. The key owner ends the trigger list, so the "- y" after it
  // is not picked up.
  EXPECT_EQ(d.triggers, (Strings{"deploy", "ship it"}));
  // One list marker is removed per line, so "- 1.2. x" keeps its "1.2. ". A line without a marker
  // still counts as a step, and a heading spelled Procedures adds nothing.
  EXPECT_EQ(d.steps, (Strings{"Run tests", "Tag the release", "1.2. x", "Never push on Friday"}));
  // The Friday line stands under both Steps and Watch but is listed once. "plain note" is left out
  // although its section is read for gotchas.
  EXPECT_EQ(d.gotchas, (Strings{"Never push on Friday", "Avoid the VPN"}));
  EXPECT_TRUE(d.body.starts_with("# Release it\n"));

  const WorkflowDoc bare = parse_workflow("workflows/workflows/release-build.md.md", "just text\n");
  // With no heading in the text, the title is the name with its hyphen turned into a space.
  EXPECT_EQ(bare.name, "release-build");
  EXPECT_EQ(bare.title, "release build");
  EXPECT_TRUE(bare.triggers.empty() && bare.steps.empty() && bare.gotchas.empty());
  EXPECT_EQ(bare.body, "just text\n");

  // A how section and a procedure; a step that reads as a warning becomes a gotcha too.
  const WorkflowDoc how = parse_workflow("workflows/a.md", "## How\n- do not rush\n## Procedure\n- b\n");
  EXPECT_EQ(how.steps, (Strings{"do not rush", "b"}));
  EXPECT_EQ(how.gotchas, (Strings{"do not rush"}));
}

TEST(ParseWorkflow, TriggerForms) {
  // In the second row the block list gives a, the repeated key adds b from its inline list, and
  // the "- c" after that inline list is not taken. An empty quoted item is dropped.
  const struct {
    const char* content;
    Strings triggers;
  } cases[] = {
      {"---\ntriggers: [deploy, \"ship it\", '']\n---\n", {"deploy", "ship it"}},
      {"---\ntriggers:\n- a\ntriggers: [b]\n- c\n---\n", {"a", "b"}},
      {"---\n  triggers:   \n  - \"x\"\n---\n", {"x"}},
      {"triggers: [a]\n", {}},
      {"---\ntriggers: [a, a]\n", {}},  // no closing line: no frontmatter
  };
  for (const auto& c : cases) EXPECT_EQ(workflow_triggers(c.content), c.triggers) << c.content;
}

TEST(ParseWorkflow, GotchaLines) {
  for (const char* yes : {"GOTCHA", "be Careful", "watch out!", "Don't", "do not", "never do", "AVOID", "Warning",
                          "beware", "must be"}) {
    EXPECT_TRUE(is_gotcha_line(yes)) << yes;
  }
  // Near misses: "never" and "must" need a following word, and the typographic apostrophe (U+2019)
  // does not count as the plain one in "don't".
  for (const char* no : {"never", "must", "don\xE2\x80\x99t", "watch", ""}) EXPECT_FALSE(is_gotcha_line(no)) << no;
}

TEST(MatchWorkflows, ListingOrderHistoryAndIndex) {
  OpsLibrary lib;
  lib.put("projects/web/idrel.md", "# Web\n");
  lib.put("projects/web/workflows/a.md", "# Alpha\n");
  lib.put("projects/web/workflows/a-b.md", "# Alpha\n");
  // Its title would match the query, so its absence from the result shows that names starting with
  // a dot are skipped.
  lib.put("projects/web/workflows/.draft.md", "# deploy\n");
  lib.put("projects/web/workflows/Deploy.MD", "---\ntriggers: [deploy]\n---\n# Deploy\nweb app\n");
  // Not valid UTF-8: the file is left out of the matches and does not fail the call.
  lib.put("projects/web/workflows/bad.md", "\xFF\xFE");
  lib.put("projects/web/log/2026-12.md", "- 2026-12-01 10:00 · bot · did · Deploy done\n");
  lib.put("projects/web/log/summary.md", "- x · y · did · Deploy\n- x · y · did · Deploy\n");

  auto matches = match_workflows(lib.engine(), "web", "please deploy the web app");
  ASSERT_TRUE(matches);
  Strings paths;
  for (const WorkflowMatch& m : *matches) paths.push_back(m.doc.path);
  // The two Alpha files follow in byte order of their paths: '-' (0x2D) sorts before '.' (0x2E).
  EXPECT_EQ(paths, (Strings{"workflows/Deploy.MD", "workflows/a-b.md", "workflows/a.md"}));
  // Containment of the trigger, full coverage, one history hit (summary.md is no month), no search hit.
  EXPECT_EQ(log_month_names(lib.engine(), "web"), Strings{"2026-12.md"});
  EXPECT_EQ(recent_did_texts(lib.engine(), "web"), Strings{"Deploy done"});
  EXPECT_DOUBLE_EQ((*matches)[0].score, 0.02 * 1 + 0.4 * 1.0 + 0.3 * 1.0);
  EXPECT_EQ((*matches)[0].reason, "matches 'deploy'");

  // A query can be too slight for a best match, and an unknown Idrel gives an empty list, not an
  // error.
  EXPECT_FALSE(best_workflow_match(lib.engine(), "web", " ok "));
  EXPECT_EQ(best_workflow_match(lib.engine(), "web", "deploy it")->doc.name, "Deploy.MD");
  EXPECT_TRUE(match_workflows(lib.engine(), "none", "deploy")->empty());

  // A failing search fails the matcher and gives no best match.
  ASSERT_TRUE(lib.engine().index->database().exec("DROP TABLE chunks"));
  EXPECT_FALSE(match_workflows(lib.engine(), "web", "deploy the web app"));
  EXPECT_FALSE(best_workflow_match(lib.engine(), "web", "deploy the web app"));
}

}  // namespace
}  // namespace ulvane::ops_test
