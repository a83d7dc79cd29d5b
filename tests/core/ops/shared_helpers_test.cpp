// The helpers the later tools build on (notes, handoff, briefs, chat ingest), which no tool of this
// build reaches through call_tool yet: the workflow listing, the idrel.md stamp and add_task's
// look at completed tasks.
#include <gtest/gtest.h>

#include "core/library/pending_writes.hpp"
#include "core/ops/edits.hpp"
#include "core/ops/task_tools.hpp"
#include "ops_library.hpp"

namespace ulvane::ops_test {
namespace {

TEST(SharedHelpers, ListWorkflowsTouchAndAddTaskAgainstDone) {
  OpsLibrary lib;
  lib.ok("idrel_create", {{"title", "Site"}});
  lib.put("projects/site/workflows/render.md", "intro\n# Render the site\n## Steps\n");
  lib.put("projects/site/workflows/alpha.md", "no title line\n");
  lib.put("projects/site/workflows/notes.txt", "# Not listed\n");
  lib.put("projects/site/workflows/sub/deep.md", "# Not listed either\n");
  PendingWrites pending;
  EXPECT_EQ(list_workflows(lib.engine(), pending, "site"),
            (std::vector<WorkflowEntry>{{"alpha", "alpha"}, {"render", "Render the site"}}));

  lib.set_time("2026-12-15T08:00:00+01:00");
  ASSERT_TRUE(touch_idrel_md(lib.engine(), pending, "site", "Cursor"));
  const std::string touched = *read_pending(pending, lib.engine(), "projects/site/idrel.md");
  EXPECT_NE(touched.find("updated: 2026-12-15T08:00+01:00\nupdated_by: cursor\n"), std::string::npos);
  PendingWrites none;
  EXPECT_TRUE(touch_idrel_md(lib.engine(), none, "nope", "Cursor"));
  EXPECT_TRUE(none.entries.empty());

  lib.put("projects/site/tasks.md", "## Open\n## Done\n- [x] T-004 Ship the site \xC2\xB7 done 2026-12-01 by x\n");
  PendingWrites again;
  auto done = add_task(lib.engine(), again, "site", "ship the SITE", std::nullopt, std::nullopt, true);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, AddTaskOutcome::Kind::already_done);
  EXPECT_EQ(done->task_id, "T-004");
  EXPECT_TRUE(again.entries.empty());
  auto added = add_task(lib.engine(), again, "site", "ship the SITE", std::nullopt, std::nullopt, false);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->task_id, "T-005");
}

}  // namespace
}  // namespace ulvane::ops_test
