// The task tools through call_tool: leases between two bots, expiry, completion and its log line.
#include <gtest/gtest.h>

#include "ops_library.hpp"

namespace ulvane::ops_test {
namespace {

// Two bots, named here, work on the same tasks.md through the task tools. The first test is one
// long story in which each step needs the state left by the last: add, claim, refusals for the
// other bot, expiry, takeover, update and completion, with the clock moved by hand. The second
// covers duplicates, numbering, argument errors and damaged task files. Files are mostly compared
// whole, so that untouched lines are checked too.
constexpr const char* kA = "Claude Code";
constexpr const char* kB = "Cursor";

// GoogleTest builds a new fixture object for each test, so no tasks, leases or clock changes carry
// over.
class TaskTools : public ::testing::Test {
 protected:
  // This call is made as Claude Code and uses up that bot's first-call brief, so its later replies
  // can be compared whole without removing one.
  void SetUp() override { lib.ok("idrel_create", {{"title", "Site"}}); }
  std::string tasks() { return lib.file("projects/site/tasks.md"); }
  OpsLibrary lib;
};

TEST_F(TaskTools, LeaseBetweenTwoBotsExpiryAndCompletion) {
  // The middle dot separates fields on a task line, so one inside a title must become "-". The
  // detail loses its carriage returns, blank line and outer blanks, and each remaining line is
  // indented by two. Without a priority the task gets p2.
  const Json added = lib.ok("task_add", {{"idrel", "site"}, {"title", "Fix  the\nimporter \xC2\xB7 now"}, {"detail", "a\r\n\r\n  b  "}}, kA);
  EXPECT_EQ(added["task_id"], "T-001");
  EXPECT_EQ(added["section"], "Open");
  EXPECT_EQ(tasks(), "## Open\n- [ ] T-001 Fix the importer - now \xC2\xB7 p2\n  a\n  b\n## Done\n");

  // A bare number is accepted as an id: "1" means T-001. The lease runs from the clock, so 09:05
  // plus 30 minutes is 09:35.
  const Json claimed = lib.ok("task_claim", {{"idrel", "site"}, {"task_id", "1"}, {"lease_minutes", 30}}, kA);
  EXPECT_EQ(claimed["claimed_by"], "claude-code");
  EXPECT_EQ(claimed["until"], "2026-12-14 09:35");
  EXPECT_EQ(claimed["section"], "T-001");

  const std::string held_text = "T-001 is held by claude-code until 09:35 (2026-12-14 09:35).";
  const std::string before = tasks();
  // A claim on a held task is a normal reply with ok false, which is why lib.ok is used. The
  // update and completion below return errors with the same text.
  Json refused = lib.ok("task_claim", {{"idrel", "site"}, {"task_id", "t-001"}}, kB);
  EXPECT_EQ(refused["first_call_brief"]["idrel"], "site");  // the other bot's first call
  refused.erase("first_call_brief");
  EXPECT_EQ(json_compact(refused),
            "{\"held_by\":\"claude-code\",\"hints\":[],\"idrel\":\"site\",\"message\":\"" + held_text +
                "\",\"ok\":false,\"task_id\":\"T-001\",\"until\":\"2026-12-14 09:35\"}");
  const CoreError upd = lib.err("task_update", {{"idrel", "site"}, {"task_id", "T-1"}, {"note", "mine"}}, kB);
  EXPECT_EQ(upd.kind, ErrorKind::refused);
  EXPECT_EQ(upd.message, held_text);
  EXPECT_EQ(lib.err("task_complete", {{"idrel", "site"}, {"task_id", "T-1"}, {"result", ""}}, kB).message, held_text);
  // None of the three refused calls may change the file.
  EXPECT_EQ(tasks(), before);

  // Live at 09:34:59, ended at 09:35:00.
  lib.set_time("2026-12-14T09:34:59+01:00");
  EXPECT_FALSE(lib.ok("task_claim", {{"idrel", "site"}, {"task_id", "1"}}, kB)["ok"]);
  lib.set_time("2026-12-14T09:35:00+01:00");
  // 1440 minutes is the longest lease allowed, exactly one day, so it ends at 09:35 on the next
  // date. The ended lease needs no release by its holder.
  const Json taken = lib.ok("task_claim", {{"idrel", "site"}, {"task_id", "1"}, {"lease_minutes", 1440}}, kB);
  EXPECT_EQ(taken["claimed_by"], "cursor");
  EXPECT_EQ(taken["until"], "2026-12-15 09:35");

  // An update cuts the day-long lease back to an hour from now and records the note.
  const Json updated = lib.ok("task_update", {{"idrel", "site"}, {"task_id", "T-001"}, {"note", "parser\n handles BOM"}}, kB);
  EXPECT_EQ(updated["until"], "2026-12-14 10:35");
  // The note is added below the detail lines with time and bot id, folded to one line, and the
  // claim is shown on the task line itself.
  EXPECT_EQ(tasks(),
            "## Open\n- [ ] T-001 Fix the importer - now \xC2\xB7 p2 \xC2\xB7 claimed: cursor until 2026-12-14 10:35\n"
            "  a\n  b\n  - 2026-12-14 09:35 cursor: parser handles BOM\n## Done\n");

  // Completing moves the task with its notes to Done, replaces the claim with a done stamp and
  // adds the result as the last line. It also writes to the month log, checked below.
  const Json done = lib.ok("task_complete", {{"idrel", "site"}, {"task_id", "T-001"}, {"result", "works\nnow"}}, kB);
  EXPECT_EQ(done["released"], true);
  EXPECT_EQ(done["section"], "Done");
  EXPECT_EQ(tasks(),
            "## Open\n## Done\n- [x] T-001 Fix the importer - now \xC2\xB7 p2 \xC2\xB7 done 2026-12-14 by cursor\n"
            "  a\n  b\n  - 2026-12-14 09:35 cursor: parser handles BOM\n  result: works now\n");
  const std::string log = lib.file("projects/site/log/2026-12.md");
  EXPECT_NE(log.find("- 2026-12-14 09:35 \xC2\xB7 cursor \xC2\xB7 did \xC2\xB7 Completed T-001 Fix the importer - now: works now\n"),
            std::string::npos)
      << log;
  // This call comes from the default bot, not the one that finished the task, and the message
  // gives the full id for the short "1".
  EXPECT_EQ(lib.err("task_complete", {{"idrel", "site"}, {"task_id", "1"}, {"result", ""}}).message, "T-001 is already done.");

  const Json listed = lib.ok("task_list", {{"idrel", "site"}, {"status", "ALL"}});
  EXPECT_EQ(listed["count"], 1);
  // The listing strips the indent from the notes. Both lease fields are null because completion
  // removed the claim.
  EXPECT_EQ(json_compact(listed["tasks"][0]),
            "{\"claimed_by\":null,\"done\":\"done 2026-12-14 by cursor\",\"id\":\"T-001\",\"lease_until\":null,"
            "\"notes\":[\"a\",\"b\",\"- 2026-12-14 09:35 cursor: parser handles BOM\",\"result: works now\"],"
            "\"priority\":\"p2\",\"status\":\"done\",\"title\":\"Fix the importer - now\"}");
}

TEST_F(TaskTools, DuplicatesNumbersAndInputErrors) {
  lib.ok("task_add", {{"idrel", "site"}, {"title", "Fix the importer"}, {"priority", " P1 "}});
  // The titles differ in letter case and a final "!", and still count as the same task. The reply
  // is ok with a null undo_id, because nothing was written.
  const Json dup = lib.ok("task_add", {{"idrel", "site"}, {"title", "fix THE importer!"}});
  EXPECT_EQ(json_compact(dup),
            "{\"duplicate\":true,\"hints\":[\"No handoff yet this session; call idrel_handoff before you stop.\"],"
            "\"idrel\":\"site\",\"message\":\"Already open as T-001; nothing added.\","
            "\"ok\":true,\"task_id\":\"T-001\",\"undo_id\":null}");
  // A hand edit left T-007 as the highest number: the next one is T-008.
  lib.put("projects/site/tasks.md", "## Open\n- [ ] T-001 Fix the importer \xC2\xB7 p1\nplain line\n- [ ] T-007 Other\n## Done\n");
  // The next number is the highest plus one, not the count plus one: two tasks with highest T-007
  // give T-008, and the gap from 2 to 6 stays. The new line goes to the end of Open, and the plain
  // line is kept.
  EXPECT_EQ(lib.ok("task_add", {{"idrel", "site"}, {"title", "Third thing"}})["task_id"], "T-008");
  EXPECT_EQ(lib.file("projects/site/tasks.md"),
            "## Open\n- [ ] T-001 Fix the importer \xC2\xB7 p1\nplain line\n- [ ] T-007 Other\n"
            "- [ ] T-008 Third thing \xC2\xB7 p2\n## Done\n");

  struct Case {
    const char* tool;
    Json args;
    std::string message;
  };
  // The lease values 0, -5 and 1441 lie just outside or below the range of 1 to 1440. Task 1
  // exists, so the range is what fails. "99" is reported as T-099, padded to three digits. A
  // status with a leading blank is refused, although a priority is trimmed.
  const std::vector<Case> cases = {
      {"task_add", {{"idrel", "site"}, {"title", " \n\t "}}, "Task title is empty."},
      {"task_add", {{"idrel", "site"}, {"title", "x"}, {"priority", ""}}, "Priority '' is not p1, p2 or p3."},
      {"task_list", {{"idrel", "site"}, {"status", " open"}}, "status must be open, claimed, done or all."},
      {"task_claim", {{"idrel", "site"}, {"task_id", "1"}, {"lease_minutes", 0}}, "lease_minutes must be between 1 and 1440."},
      {"task_claim", {{"idrel", "site"}, {"task_id", "1"}, {"lease_minutes", -5}}, "lease_minutes must be between 1 and 1440."},
      {"task_claim", {{"idrel", "site"}, {"task_id", "1"}, {"lease_minutes", 1441}}, "lease_minutes must be between 1 and 1440."},
      {"task_claim", {{"idrel", "site"}, {"task_id", "T-x"}}, "'T-x' is not a task id. Use the T-### id from task_list."},
      {"task_claim", {{"idrel", "site"}, {"task_id", "99"}}, "No task T-099. Call task_list to see ids."},
      {"task_update", {{"idrel", "site"}, {"task_id", "1"}, {"note", " \n"}}, "note is empty."},
  };
  for (const auto& c : cases) EXPECT_EQ(lib.err(c.tool, c.args).message, c.message) << c.tool << json_compact(c.args);

  // Here the Done section is missing; the tool refuses to add a task instead of creating the
  // heading itself.
  lib.put("projects/site/tasks.md", "## Open\n- [ ] T-001 x\n");
  EXPECT_EQ(lib.err("task_add", {{"idrel", "site"}, {"title", "y"}}).message,
            "tasks.md must have '## Open' and '## Done' sections.");
  // A tasks.md that is not text is an error, never an empty board to write over it; the listing names
  // the same fault without speaking of a write.
  lib.put("projects/site/tasks.md", "## Open\n\xFF\n## Done\n");
  EXPECT_EQ(lib.err("task_add", {{"idrel", "site"}, {"title", "y"}}).message,
            "projects/site/tasks.md is not valid UTF-8 text. Nothing was written. Fix or restore the file and retry.");
  EXPECT_EQ(lib.err("task_list", {{"idrel", "site"}}).message,
            "projects/site/tasks.md is not valid UTF-8 text. Fix or restore the file and retry.");
  // The damaged byte must still be there after both calls, so the user can repair the file.
  EXPECT_EQ(lib.file("projects/site/tasks.md"), "## Open\n\xFF\n## Done\n");
}

}  // namespace
}  // namespace ulvane::ops_test
