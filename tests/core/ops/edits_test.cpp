// idrel_read, idrel_update and idrel_write through call_tool: hashes, optimistic conflicts with their
// diff, the idrel.md word caps and stamp, the single-write cap and the workflow path rule.
#include <gtest/gtest.h>

#include "core/base/text.hpp"
#include "core/library/pending_writes.hpp"
#include "core/ops/edits.hpp"
#include "core/ops/task_tools.hpp"
#include "ops_library.hpp"

namespace ulvane::ops_test {
namespace {

// n one-letter words with single spaces and nothing at the end, or an empty string for 0. The text
// is 2n - 1 bytes long, so 2,098 words take 4,195 bytes and the word caps can be tested without
// meeting the 8192-byte cap.
std::string words(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? " w" : "w";
  return s;
}

// The goal "Ship it" puts two words into idrel.md from the start, and the word cap test counts on
// them.
class Edits : public ::testing::Test {
 protected:
  void SetUp() override { lib.ok("idrel_create", {{"title", "Site"}, {"goal", "Ship it"}}); }
  // Edits idrel.md and expects success; tests that want a refusal or a conflict call the library
  // directly. The base is the hash of either the section or the whole file.
  Json update(std::string_view section, std::string_view content, std::string_view base,
              std::string_view mode = "replace", std::string_view bot = "Claude Code") {
    return lib.ok("idrel_update", {{"idrel", "site"}, {"path", "idrel.md"}, {"section", section},
                                   {"content", content}, {"mode", mode}, {"base_hash", base}}, bot);
  }
  std::string file_hash() { return short_hash(lib.file("projects/site/idrel.md")); }
  OpsLibrary lib;
};

TEST_F(Edits, SecondUpdateFromTheSameBaseGetsTheConflictWithItsDiff) {
  // The "##" and the letter case of the requested section don't matter, and the reply gives the
  // name as the file spells it.
  const Json read = lib.ok("idrel_read", {{"idrel", "site"}, {"path", "idrel.md"}, {"section", "## current STATE"}});
  EXPECT_EQ(read["section"], "Current state");
  EXPECT_EQ(read["hash"], "e3b0c44298fc1c14");  // the empty section
  const std::string base = read["hash"];

  // Moves the clock on, so that the stamp checked below can only come from this update.
  lib.set_time("2026-12-14T10:00:00+01:00");
  // The mode is trimmed and read without regard to case. Appending to an empty section adds no
  // blank line, so the section's new hash is that of the content alone.
  const Json first = update("current state", "Parser done", base, " Append ");
  EXPECT_EQ(first["section"], "current state");
  EXPECT_EQ(first["hash"], short_hash("Parser done"));
  const std::string after = lib.file("projects/site/idrel.md");
  EXPECT_NE(after.find("## Current state\nParser done\n## Next up"), std::string::npos) << after;
  EXPECT_NE(after.find("updated: 2026-12-14T10:00+01:00\nupdated_by: claude-code\n"), std::string::npos);

  // Cursor sends the hash from before the first update. The section has changed since, so a
  // replace would wipe out "Parser done" without either bot noticing.
  auto second = lib.call("idrel_update", {{"idrel", "site"}, {"path", "idrel.md"}, {"section", "Current state"},
                                          {"content", "Other text"}, {"mode", "replace"}, {"base_hash", base}},
                         "Cursor");
  ASSERT_FALSE(second);
  const CoreError& c = second.error();
  ASSERT_EQ(c.kind, ErrorKind::conflict);
  EXPECT_EQ(c.conflict.path, "idrel.md");
  EXPECT_EQ(c.conflict.section, "Current state");
  // The conflict carries the current text and its hash, which is what the second bot needs to
  // merge and try again without another read. In the diff, "-" marks the text in the file and "+"
  // the text that was sent.
  EXPECT_EQ(c.conflict.current, "Parser done");
  EXPECT_EQ(c.conflict.current_hash, short_hash("Parser done"));
  EXPECT_EQ(c.conflict.diff, "--- current\n+++ yours\n@@ -1 +1 @@\n-Parser done\n+Other text\n");
  EXPECT_EQ(lib.file("projects/site/idrel.md"), after);
  // A conflict leaves the file alone but is still recorded in the activity log, under the bot that
  // ran into it.
  EXPECT_EQ(lib.activity().back(),
            "{\"kind\":\"conflict\",\"at\":\"2026-12-14T10:00:00+01:00\",\"bot\":\"Cursor\",\"idrel\":\"site\","
            "\"tool\":\"idrel_update\",\"detail\":\"" + core_error_display(c) + "\"}");

  // The whole-file hash is accepted for any section, even one the bot never read on its own.
  update("Next up", "Ship", file_hash());
  EXPECT_NE(lib.file("projects/site/idrel.md").find("## Next up\nShip\n## Key places"), std::string::npos);
}

TEST_F(Edits, IdrelMdWordCaps) {
  // The Goal section holds two words already.
  Json r = update("Rules", words(1498), file_hash());
  EXPECT_FALSE(r.contains("warning"));
  r = update("Rules", words(1499), file_hash());
  EXPECT_EQ(r["warning"], "idrel.md is over its 1,500-word soft cap; keep Current state short.");
  // 1,999 and 2 make 2,001, the first total past the hard cap, and the edit is refused.
  const CoreError over = lib.err("idrel_update", {{"idrel", "site"}, {"path", "idrel.md"}, {"section", "Rules"},
                                                  {"content", words(1999)}, {"mode", "replace"}, {"base_hash", file_hash()}});
  EXPECT_EQ(over.message, "idrel.md would pass its 2,000-word hard cap. Use idrel_note instead; notes go to the inbox.");
  // Already past the hard cap by hand: an edit that shrinks it is taken, with the warning.
  std::string text = lib.file("projects/site/idrel.md");
  // The 2,098 words go in front of the 1,499 already under Rules, so the file holds 3,599 with the
  // goal. The update below brings it down to 2,050, still above the hard cap but smaller than
  // before. Refusing that would leave no way to shorten the file step by step.
  text.replace(text.find("## Rules\n"), 9, "## Rules\n" + words(2098) + "\n");
  lib.put("projects/site/idrel.md", text);
  r = update("Rules", words(2048), file_hash());
  EXPECT_EQ(r["warning"], "idrel.md is over its 1,500-word soft cap; keep Current state short.");
}

TEST_F(Edits, UpdateRefusalsInOrder) {
  const std::string fh = file_hash();
  struct Case {
    Json args;
    std::string message;
  };
  auto args = [&](std::string path, std::string section, std::string mode, std::string content = "x") {
    return Json{{"idrel", "site"}, {"path", path}, {"section", section}, {"content", content}, {"mode", mode}, {"base_hash", fh}};
  };
  // Several rows break more than one rule, which fixes the order of the checks: idrel.md has no
  // section "A", yet the size and the mode are reported first. The protected files are recognised
  // in any letter case, so "Decisions.MD" can't slip past on a file system that ignores case.
  const std::vector<Case> cases = {
      {args("decisions.md", "A", "replace"), "decisions.md is append-only; use idrel_decide."},
      {args("Decisions.MD", "A", "replace"), "decisions.md is append-only; use idrel_decide."},
      {args("log/2026-12.md", "A", "replace"), "Logs are append-only; use idrel_log."},
      {args("LOG/2026-12.md", "A", "replace"), "Logs are append-only; use idrel_log."},
      {args("Tasks.md", "A", "replace"),
       "tasks.md is managed by the task tools; use task_add, task_update or task_complete."},
      {args("idrel.md", "A", "replace", std::string(8193, 'x')),
       "That's over the 8 KB single-write cap. Link the file path instead of pasting it."},
      {args("idrel.md", "A", "merge"), "Unknown mode 'merge'. Use replace, append or prepend."},
      {args("idrel.md", " ## ", "replace"), "section is empty. Name a '## Section', e.g. 'Current state'."},
      {args("notes.md", "A", "replace"), "No file 'notes.md'. Use idrel_write to create workflow files."},
  };
  for (const auto& c : cases) EXPECT_EQ(lib.err("idrel_update", c.args).message, c.message) << json_compact(c.args);
}

TEST_F(Edits, WorkflowWrites) {
  // The backslash in the path becomes a slash, CR LF becomes LF and a missing final newline is
  // added. The hash in the reply is that of the stored bytes, not of the content as sent.
  const Json w = lib.ok("idrel_write", {{"idrel", "site"}, {"path", "workflows\\render.md"}, {"content", "# Render\r\nsteps"}});
  EXPECT_EQ(lib.file("projects/site/workflows/render.md"), "# Render\nsteps\n");
  EXPECT_EQ(w["path"], "workflows/render.md");
  EXPECT_EQ(w["section"], nullptr);
  EXPECT_EQ(w["hash"], short_hash("# Render\nsteps\n"));

  // A base hash is optional for workflows, but once given it has to match. The conflict's section
  // is empty because the whole file is compared.
  auto stale = lib.call("idrel_write", {{"idrel", "site"}, {"path", "workflows/render.md"}, {"content", "new\n"},
                                        {"base_hash", "0000000000000000"}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().conflict.section, "");
  EXPECT_EQ(stale.error().conflict.current, "# Render\nsteps\n");
  EXPECT_EQ(stale.error().conflict.diff, "--- current\n+++ yours\n@@ -1,2 +1 @@\n-# Render\n-steps\n+new\n");

  // Without base_hash an existing workflow is replaced.
  lib.ok("idrel_write", {{"idrel", "site"}, {"path", "workflows/render.md"}, {"content", words(801)}});
  EXPECT_EQ(lib.ok("idrel_write", {{"idrel", "site"}, {"path", "workflows/render.md"}, {"content", words(801)}})["warning"],
            "This workflow is over 800 words; consider splitting it.");

  const std::string refusal =
      "idrel_write is for workflows/<name>.md only. Core files are section-edited: use idrel_update.";
  // A subfolder, a capital "W" and a core file. Unlike the protected names in idrel_update, the
  // folder name has to match in case.
  for (const char* path : {"workflows/sub/render.md", "Workflows/render.md", "idrel.md"}) {
    EXPECT_EQ(lib.err("idrel_write", {{"idrel", "site"}, {"path", path}, {"content", "x"}}).message, refusal) << path;
  }
}

TEST_F(Edits, SingleWriteCapIsExactly8192Bytes) {
  const std::string at_cap(8192, 'a');
  const std::string over(8193, 'a');
  const std::string cap_text = "That's over the 8 KB single-write cap. Link the file path instead of pasting it.";
  lib.ok("idrel_log", {{"idrel", "site"}, {"text", at_cap}});
  EXPECT_EQ(lib.err("idrel_log", {{"idrel", "site"}, {"text", over}}).message, cap_text);
  lib.ok("idrel_write", {{"idrel", "site"}, {"path", "workflows/big.md"}, {"content", at_cap}});
  EXPECT_EQ(lib.err("idrel_write", {{"idrel", "site"}, {"path", "workflows/big.md"}, {"content", over}}).message, cap_text);
  lib.ok("task_add", {{"idrel", "site"}, {"title", "t"}, {"detail", at_cap}});
  // The cap also holds for the detail of a task, not just for file content. The new title keeps
  // this call from looking like a repeat of the task before.
  EXPECT_EQ(lib.err("task_add", {{"idrel", "site"}, {"title", "u"}, {"detail", over}}).message, cap_text);
}

TEST_F(Edits, ReadSlicesAndMisses) {
  std::string body;
  for (int i = 1; i <= 42; ++i) body += "line " + std::to_string(i) + "\r\n";
  lib.put("projects/site/workflows/long.md", body);
  // This file and the hidden one are there to show that the list of files in the "No file" message
  // below leaves out the archive and folders that start with a dot.
  lib.put("projects/site/archive/old.md", "x\n");
  lib.put("projects/site/.hidden/h.md", "x\n");

  const Json whole = lib.ok("idrel_read", {{"idrel", "site"}, {"path", "workflows/long.md"}});
  EXPECT_EQ(whole["content"], body);  // byte for byte, CR LF kept
  EXPECT_EQ(whole["hash"], whole["file_hash"]);
  EXPECT_FALSE(whole.contains("slice"));

  struct Case {
    const char* lines;
    std::string content;
    std::string slice;
    std::string lines_json;
  };
  // Lines count from 1, and a range that reaches too far is cut to fit: "0-2" gives 1 to 2, " +41
  // - 99 " gives 41 to 42. A range with nothing in it, even a reversed one like "40-1", is an
  // answer with from and to at 0 and not an error. Slices are joined with LF although the file has
  // CR LF.
  const std::vector<Case> cases = {
      {"5", "line 5", "Lines 5-5 of 42", "{\"from\":5,\"partial\":true,\"to\":5,\"total\":42}"},
      {"0-2", "line 1\nline 2", "Lines 1-2 of 42", "{\"from\":1,\"partial\":true,\"to\":2,\"total\":42}"},
      {" +41 - 99 ", "line 41\nline 42", "Lines 41-42 of 42", "{\"from\":41,\"partial\":true,\"to\":42,\"total\":42}"},
      {"1-42", body.substr(0, 0), "Lines 1-42 of 42", "{\"from\":1,\"partial\":false,\"to\":42,\"total\":42}"},
      {"50-60", "", "No lines in 50-60; the text has 42 lines", "{\"from\":0,\"partial\":true,\"to\":0,\"total\":42}"},
      {"40-1", "", "No lines in 40-1; the text has 42 lines", "{\"from\":0,\"partial\":true,\"to\":0,\"total\":42}"},
  };
  for (const auto& c : cases) {
    const Json r = lib.ok("idrel_read", {{"idrel", "site"}, {"path", "workflows/long.md"}, {"lines", c.lines}});
    if (std::string_view(c.lines) != "1-42") {
      EXPECT_EQ(r["content"], c.content) << c.lines;
    }
    EXPECT_EQ(r["slice"], c.slice) << c.lines;
    EXPECT_EQ(json_compact(r["lines"]), c.lines_json) << c.lines;
    EXPECT_EQ(r["note"], c.slice + ". This is a partial slice; hash is for the whole file, so pass it as base_hash "
                                   "only with an edit based on the full text.");
    // The hash stays that of the whole file even for a slice, so it would pass the conflict check
    // for an edit based on two lines. The note in the reply warns of just that.
    EXPECT_EQ(r["hash"], short_hash(body));
  }
  // Open ends, a leading minus, a second dash and letters are errors of form, unlike the empty
  // ranges above, which are well formed.
  for (const char* bad : {"3-", "-3", "1-2-3", "a-b"}) {
    EXPECT_EQ(lib.err("idrel_read", {{"idrel", "site"}, {"path", "idrel.md"}, {"lines", bad}}).message,
              "lines must look like '1-40'.") << bad;
  }
  EXPECT_EQ(lib.err("idrel_read", {{"idrel", "site"}, {"path", "nope.md"}}).message,
            "No file 'nope.md' in Idrel 'site'. Files: decisions.md, idrel.md, inbox.md, log/2026-12.md, tasks.md, "
            "workflows/long.md.");
  EXPECT_EQ(lib.err("idrel_read", {{"idrel", "site"}, {"path", "idrel.md"}, {"section", "Nope"}}).message,
            "No section '## Nope' in idrel.md. Sections: Goal, Rules, Current state, Next up, Key places, Links.");
  // A read of a file that is not text names the fault and speaks of no write.
  lib.put("projects/site/workflows/bad.md", "\xC3\x28\n");
  EXPECT_EQ(lib.err("idrel_read", {{"idrel", "site"}, {"path", "workflows/bad.md"}}),
            CoreError::invalid("projects/site/workflows/bad.md is not valid UTF-8 text. Fix or restore the file and "
                               "retry."));
}

// The helpers the later tools build on (notes, handoff, briefs, chat ingest), which no tool of this
// build reaches through call_tool yet: the workflow listing, the idrel.md stamp and add_task's
// look at completed tasks.
TEST(SharedHelpers, ListWorkflowsTouchAndAddTaskAgainstDone) {
  OpsLibrary lib;
  lib.ok("idrel_create", {{"title", "Site"}});
  // The title is taken from the first "# " line wherever it stands, here the second line of the
  // file. alpha.md has none, so its name serves as the title.
  lib.put("projects/site/workflows/render.md", "intro\n# Render the site\n## Steps\n");
  lib.put("projects/site/workflows/alpha.md", "no title line\n");
  lib.put("projects/site/workflows/notes.txt", "# Not listed\n");
  lib.put("projects/site/workflows/sub/deep.md", "# Not listed either\n");
  // The helpers add their changes to this set instead of handing back text, and read_pending sees
  // what is waiting there.
  PendingWrites pending;
  EXPECT_EQ(list_workflows(lib.engine(), pending, "site"),
            (std::vector<WorkflowEntry>{{"alpha", "alpha"}, {"render", "Render the site"}}));

  lib.set_time("2026-12-15T08:00:00+01:00");
  ASSERT_TRUE(touch_idrel_md(lib.engine(), pending, "site", "Cursor"));
  const std::string touched = *read_pending(pending, lib.engine(), "projects/site/idrel.md");
  EXPECT_NE(touched.find("updated: 2026-12-15T08:00+01:00\nupdated_by: cursor\n"), std::string::npos);
  PendingWrites none;
  // An Idrel that doesn't exist is no error for the stamp: the call succeeds and queues nothing.
  EXPECT_TRUE(touch_idrel_md(lib.engine(), none, "nope", "Cursor"));
  EXPECT_TRUE(none.entries.empty());

  lib.put("projects/site/tasks.md", "## Open\n## Done\n- [x] T-004 Ship the site \xC2\xB7 done 2026-12-01 by x\n");
  PendingWrites again;
  // The last argument decides whether completed tasks count as repeats. With true, the finished
  // T-004 is found despite the different case and nothing is queued; with false, the same title is
  // filed anew. Its id is T-005, because done tasks still use up their numbers.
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
