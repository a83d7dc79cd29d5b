// Applying and expanding roll-ups on a real Library (journal, Git history, index): nothing is lost
// (expand gives back exactly the groups' lines, undo gives back the tree byte for byte, also after
// journal compaction and a later write), the roll-up's commit is its own, and each guard that keeps
// a roll-up from losing lines: no history, an unreadable summary, a failed commit.
#include <gtest/gtest.h>

#include <set>

#include "core/formats/inbox.hpp"
#include "core/formats/roll_summary.hpp"
#include "core/library/history_batch.hpp"
#include "core/ops/undo.hpp"
#include "core/rollup/apply_rollup.hpp"
#include "core/rollup/compress_tool.hpp"
#include "core/rollup/older_entries.hpp"
#include "core/rollup/rollup_history.hpp"
#include "core/store/history_walk.hpp"
#include "core/library/pending_writes.hpp"
#include "core/rollup/rollup_preview.hpp"
#include "rollup_library.hpp"

namespace ulvane::ops_test {
namespace {

namespace fs = std::filesystem;

// Both the fixture's log write and run() use this bot name, so that write is still waiting in the
// same bot's batch when the roll-up starts and has to be committed apart from it.
constexpr std::string_view kApp = "Ulvane app";

// Sets up the Idrel "site" with 17 lines old enough to roll up: 4 + 2 in the September log, 5 in
// the October log and 6 inbox notes. One question and one fresh log line must stay behind.
class ApplyRollup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sep = month_file("2026-09", 4, 100);
    // Two byte-identical lines. Both have to be counted and given back, which a roll-up or a test
    // that treats lines as a set would miss.
    const std::string twin = log_line("2026-09-20", "cursor", "did", long_text(999));
    sep += twin + "\n" + twin + "\n";
    lib.put("log/2026-09.md", sep);
    lib.put("log/2026-10.md", month_file("2026-10", 5, 200));
    std::vector<std::string> notes;
    for (int i = 0; i < 6; ++i) notes.push_back(note_line(fmt::format("2026-10-{:02}", i + 1), "claude-code", long_text(300 + i)));
    // As old as the other notes, but a question stays in the inbox whatever its age.
    notes.push_back(note_line("2026-10-09", "claude-code", "Question: " + long_text(399)));
    lib.put("inbox.md", inbox_file(notes));
    // Written through the tool and not put on disk by hand, so it is a journaled write still
    // waiting for its commit. It lands in log/2026-12.md, which is too recent to roll up.
    lib.lib.ok("idrel_log", {{"idrel", "site"}, {"kind", "did"}, {"text", "recent work"}}, kApp);
  }

  // Every file under projects/, by Library path.
  std::map<std::string, std::string> tree() {
    std::map<std::string, std::string> out;
    // Covers projects/ and leaves out .ulvane, where the journal and the history grow even when an
    // undo puts the project files back.
    for (const auto& e : fs::recursive_directory_iterator(lib.lib.root() / "projects")) {
      if (e.is_regular_file()) {
        const std::string rel = fs::relative(e.path(), lib.lib.root()).generic_string();
        out[rel] = lib.lib.file(rel);
      }
    }
    return out;
  }

  std::vector<HistoryCommit> commits() {
    std::vector<HistoryCommit> out;
    auto history = engine_history(lib.engine());
    EXPECT_TRUE(history);
    // Returning true keeps the walk going to the first commit. The list comes out newest first, so
    // index 0 is the latest commit.
    EXPECT_TRUE(walk_history(**history, [&](const HistoryCommit& c) -> Result<bool> {
      out.push_back(c);
      return true;
    }));
    return out;
  }

  Json run() {
    auto r = compress_run(lib.engine(), kApp, {{"idrel", "site"}});
    // EXPECT does not end the test, so a failed roll-up is reported here with its error text and
    // the caller gets a null Json.
    EXPECT_TRUE(r) << (r ? "" : core_error_display(r.error()));
    return r ? *r : Json();
  }

  RollupLibrary lib;
};

TEST_F(ApplyRollup, NothingIsLostExpandGivesBackExactlyTheGroupsLines) {
  // Taken before the roll-up, because afterwards the lines are gone from the files. 30 days and
  // 4000 tokens are the default settings, so these are the groups that run() should choose.
  const auto groups = group_older_entries(lib.engine(), PendingWrites{}, "site", 30, 4000);
  ASSERT_EQ(group_ids_text(groups), "log-2026-09, log-2026-10, inbox-2026-10");
  // A multiset, so that the twin lines count twice and losing one of them makes the comparison
  // fail.
  std::multiset<std::pair<std::string, std::string>> want;
  for (const CompressGroup& g : groups) {
    // Brings both sides to the form that expand replies with: the path without projects/site/ and
    // the line without its leading "- ".
    for (const CompressEntry& e : g.entries) want.emplace(e.path.substr(std::string("projects/site/").size()), e.line.substr(2));
  }
  ASSERT_EQ(want.size(), 17u);

  const Json r = run();
  EXPECT_EQ(r["entries"], 17);
  EXPECT_EQ(r["message"],
            "Rolled up 17 entries. Every original line is in history: Expand shows them, Undo puts them back.");
  // A month file whose lines were all rolled up is deleted, not left empty; the helper reports
  // that as "<missing>".
  EXPECT_EQ(lib.file("log/2026-09.md"), "<missing>");
  EXPECT_EQ(lib.file("log/2026-10.md"), "<missing>");
  EXPECT_EQ(inbox_items(lib.file("inbox.md")).size(), 1u);
  EXPECT_EQ(inbox_items(lib.file("inbox.md"))[0].kind, "question");
  EXPECT_TRUE(r["after"].is_object());
  // No proposal is pending, so the group gets the fallback summary and the default source.
  EXPECT_EQ(r["groups"][0], rollup_group_json(groups[0], fallback_summary(groups[0]), RollSource{}));

  // The Idrel's name is found in another letter case, and blanks around the roll id are ignored.
  const Json x = lib.lib.ok("idrel_compress", {{"idrel", "Site"}, {"action", "expand"}, {"roll_id", " " + r["roll_id"].get<std::string>() + " "}});
  EXPECT_EQ(x["roll_id"], r["roll_id"]);
  EXPECT_EQ(x["count"], 17);
  EXPECT_EQ(x["note"], "Read from the library's git history (the commit that made this roll-up).");
  std::multiset<std::pair<std::string, std::string>> got;
  for (const Json& e : x["entries"]) got.emplace(e["path"], e["line"]);
  EXPECT_EQ(got, want);

  const std::vector<HistoryCommit> log = commits();
  ASSERT_GE(log.size(), 3u);
  // The roll-up is committed within the call: nothing here asks for pending writes to be
  // committed, yet its commit is already the newest.
  EXPECT_EQ(log[0].commit, x["commit"]);
  const std::string undo_id = r["undo_id"].get<std::string>();
  // The Paths line also names the two deleted month files, next to the inbox and the summary that
  // took the rolled-up text.
  EXPECT_EQ(log[0].message,
            fmt::format("idrel_compress site: {}: rolled up 17 entries in 3 group(s)\n\nBot: Ulvane app\nIdrel: site\n"
                        "Tool: idrel_compress\nPaths: projects/site/inbox.md, projects/site/log/2026-09.md, "
                        "projects/site/log/2026-10.md, projects/site/log/summary.md\nUndo-Ids: {}\n",
                        r["roll_id"].get<std::string>(), undo_id));
  // The month files made by hand went in as they were, and before them the same bot's waiting write,
  // each in a commit of its own.
  ASSERT_GE(log.size(), 4u);
  // Undo-Ids is empty here because files put on disk by hand have no journal entry to undo.
  EXPECT_EQ(log[1].message,
            "recovery site: files changed outside Ulvane\n\nBot: Ulvane\nIdrel: site\nTool: recovery\nPaths: "
            "projects/site/log/2026-09.md, projects/site/log/2026-10.md\nUndo-Ids: \n");
  EXPECT_TRUE(log[2].message.starts_with("idrel_log site: ")) << log[2].message;
  EXPECT_NE(log[2].message.find("Tool: idrel_log\n"), std::string::npos);

  auto rolls = compress_rolls(lib.engine(), {{"idrel", "site"}});
  ASSERT_TRUE(rolls);
  // There is one roll per group, and the three share a single undo id since one write made them.
  // The September log comes last with its 4 + 2 entries.
  ASSERT_EQ((*rolls)["rolls"].size(), 3u);
  EXPECT_EQ((*rolls)["rolls"][0]["undo_id"], undo_id);
  EXPECT_EQ((*rolls)["rolls"][0]["label"], "Inbox notes, Oct 2026");
  EXPECT_EQ((*rolls)["rolls"][2]["count"], 6);
}

TEST_F(ApplyRollup, UndoGivesBackTheTreeAlsoAfterCompactionAndALaterWrite) {
  // Commits the fixture's waiting log write, so none is pending when the roll-up begins.
  ASSERT_TRUE(commit_pending(lib.engine()));
  const auto before = tree();
  const Json r = run();
  lib.lib.ok("idrel_log", {{"idrel", "site"}, {"kind", "did"}, {"text", "after the roll-up"}}, kApp);
  ASSERT_TRUE(commit_pending(lib.engine()));
  // One call may not finish the work, so it repeats while compaction is due; the cap of 20 ends
  // the loop if the flag never clears.
  for (int i = 0; i < 20 && lib.engine().compaction_due; ++i) compact_journal_now(lib.engine());
  auto changes = lib.engine().journal->changes_of(r["undo_id"].get<std::string>());
  ASSERT_TRUE(changes);
  // Once compacted, the journal rows hold neither the old nor the new contents, so the undo below
  // has to get the old bytes from somewhere else.
  for (const JournalChange& c : *changes) EXPECT_FALSE(c.before || c.after) << "not compacted: " << c.path;

  auto undone = undo(lib.engine(), kApp, r["undo_id"].get<std::string>());
  ASSERT_TRUE(undone) << core_error_display(undone.error());
  auto want = before;
  // The later write changed this file after the snapshot, so its present content is taken as
  // wanted. That makes the comparison blind to a lost line here, which is why the last check looks
  // for the text itself.
  want["projects/site/log/2026-12.md"] = lib.lib.file("projects/site/log/2026-12.md");
  auto now = tree();
  EXPECT_EQ(now, want);
  EXPECT_NE(now["projects/site/log/2026-12.md"].find("after the roll-up"), std::string::npos);
}

TEST_F(ApplyRollup, RollsListNewestFirstWithTheUndoIdsEachLookupFinds) {
  const Json first = run();
  // The first roll-up took every old line, so the second needs a new old month. It adds one group
  // to the first three, giving four rolls.
  lib.put("log/2026-08.md", month_file("2026-08", 3, 500));
  const Json second = run();
  auto rolls = compress_rolls(lib.engine(), {{"idrel", "site"}});
  ASSERT_TRUE(rolls);
  ASSERT_EQ((*rolls)["rolls"].size(), 4u);
  EXPECT_EQ((*rolls)["rolls"][0]["roll_id"], second["roll_id"]);
  EXPECT_EQ((*rolls)["rolls"][0]["undo_id"], second["undo_id"]);
  // Index 3 is the last of the first roll-up's three groups, all of which sit behind the newer
  // one.
  EXPECT_EQ((*rolls)["rolls"][3]["undo_id"], first["undo_id"]);
  for (const Json& roll : (*rolls)["rolls"]) {
    auto one = find_rollup_commit(lib.engine(), "site", roll["roll_id"].get<std::string>());
    // Two levels: the outer result tells whether the history could be read, the inner one whether
    // a commit was found.
    ASSERT_TRUE(one && *one);
    EXPECT_EQ(roll["undo_id"], *(*one)->undo_id);
  }
}

TEST_F(ApplyRollup, TwoRollUpsOfTheSameGroupsGetDifferentIds) {
  const auto groups = group_older_entries(lib.engine(), PendingWrites{}, "site", 30, 4000);
  // The fingerprint is the same both times, so the id must take in something more. Otherwise
  // rolling up the same lines again after an undo would give an id that two commits share.
  EXPECT_NE(make_roll_id(groups_fingerprint(groups)), make_roll_id(groups_fingerprint(groups)));
  // "R-" and ten more characters, as in R-1a2b3c4d5e.
  EXPECT_EQ(make_roll_id("x").size(), 12u);
}

TEST_F(ApplyRollup, WithNothingToRollUpNothingIsWritten) {
  // Uses up everything that is old enough, so the second run finds no group.
  run();
  const auto before = tree();
  const Json r = run();
  EXPECT_EQ(r["nothing_to_do"], true);
  EXPECT_EQ(r["before"], r["after"]);
  EXPECT_EQ(r["message"], "Nothing to roll up right now; nothing was changed.");
  EXPECT_EQ(tree(), before);
}

TEST_F(ApplyRollup, NoRollUpWithoutItsHistory) {
  // Expand reads the rolled-up lines from the commit. With no history to commit to, the call has
  // to refuse before it removes a line from any file.
  lib.engine().history.reset();
  lib.engine().history_source.reset();
  lib.engine().batch.reset();
  const auto before = tree();
  auto r = compress_run(lib.engine(), kApp, {{"idrel", "site"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::internal);
  EXPECT_EQ(r.error().message, "History is not open.");
  EXPECT_EQ(tree(), before);
}

TEST_F(ApplyRollup, AnUnreadableSummaryFailsTheRollUpAndThePreview) {
  // The byte 0xFF cannot occur in UTF-8. A roll-up adds to this file, so going on as if it were
  // empty would lose the section already in it.
  lib.put("log/summary.md", std::string(kSummaryHeader) + "\n## earlier \xff\nold section\n");
  const auto before = tree();
  const std::string message = not_utf8_error("projects/site/log/summary.md").message;
  auto r = compress_run(lib.engine(), kApp, {{"idrel", "site"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, message);
  // Called without an action the tool gives the preview, which must report the same error and not
  // show a plan that cannot be carried out.
  EXPECT_EQ(lib.lib.err("idrel_compress", {{"idrel", "site"}}).message, message);
  EXPECT_EQ(tree(), before);
}

TEST_F(ApplyRollup, AFailedCommitWarnsAndIsRetriedAlone) {
  // Without this the fixture's waiting write would be committed first and use up the single fault
  // meant for the roll-up's commit.
  ASSERT_TRUE(commit_pending(lib.engine()));
  bool armed = true;
  Engine& engine = lib.engine();
  // Fails one commit while a batch is open, then disarms itself so that the retry goes through.
  engine.options.fault = [&](std::string_view step, std::string_view) -> std::optional<CoreError> {
    if (step == "commit" && armed && engine.batch) {
      armed = false;
      return CoreError::internal("History error: disk full.");
    }
    return std::nullopt;
  };
  const Json r = run();
  ASSERT_TRUE(r["undo_id"].is_string());
  // A warning and not an error: the files have already changed and the undo id is valid, so the
  // caller must still get the reply.
  EXPECT_EQ(r["warning"],
            "The roll-up is written, but its history commit failed (History error: disk full.); Ulvane retries it, "
            "and Expand finds the roll-up once it is committed.");
  EXPECT_TRUE(r["after"].is_object());
  const std::string roll_id = r["roll_id"].get<std::string>();
  auto missing = find_rollup_commit(engine, "site", roll_id);
  ASSERT_TRUE(missing);
  // The lookup itself succeeds but finds nothing, since the lookup goes through commits and this
  // one was not made.
  EXPECT_FALSE(*missing);

  // A later write of the same bot does not join the roll-up's batch: the roll-up is committed alone first.
  lib.lib.ok("idrel_log", {{"idrel", "site"}, {"kind", "did"}, {"text", "later"}}, kApp);
  ASSERT_TRUE(commit_pending(engine));
  const std::vector<HistoryCommit> log = commits();
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(log[0].message.starts_with("idrel_log site: ")) << log[0].message;
  EXPECT_EQ(commit_trailer(log[1].message, "Tool"), "idrel_compress");
  // Holds the roll-up's id alone. Had the later log write joined the batch, its id would be listed
  // here too.
  EXPECT_EQ(commit_trailer(log[1].message, "Undo-Ids"), r["undo_id"]);
  auto found = find_rollup_commit(engine, "site", roll_id);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->commit, log[1].commit);
  EXPECT_EQ((*found)->undo_id, r["undo_id"]);
  const Json x = lib.lib.ok("idrel_compress", {{"idrel", "site"}, {"action", "expand"}, {"roll_id", roll_id}});
  EXPECT_EQ(x["count"], 17);
}

TEST_F(ApplyRollup, ExpandRefusals) {
  const Json r = run();
  // A second Idrel, so that a real roll id can be looked up in the wrong place; the search stays
  // within the Idrel named.
  lib.lib.ok("idrel_create", {{"title", "Other"}});
  struct Case {
    std::string idrel, roll_id;
    ErrorKind kind;
    std::string message;
  };
  // The last row shows the order of the checks: an unknown Idrel is reported before the malformed
  // R-12. R-zzzz passes the form check although z is no hex digit, and fails in the lookup. The id
  // is trimmed before it is quoted in a message.
  const Case cases[] = {
      {"site", "R-12", ErrorKind::invalid, "'R-12' is not a roll id (they look like R-1a2b3c4d5e)."},
      {"site", " X-1a2b3c4d5e ", ErrorKind::invalid, "'X-1a2b3c4d5e' is not a roll id (they look like R-1a2b3c4d5e)."},
      {"site", "R-zzzz", ErrorKind::not_found, "No roll-up R-zzzz in this Idrel's history."},
      {"other", r["roll_id"], ErrorKind::not_found, fmt::format("No roll-up {} in this Idrel's history.", r["roll_id"].get<std::string>())},
      {"nowhere", "R-12", ErrorKind::not_found,
       "No Idrel named 'nowhere'. Call idrel_list to see Idrels, or idrel_create to make one."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idrel + " " + c.roll_id);
    auto e = compress_expand(lib.engine(), c.idrel, c.roll_id);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, c.kind);
    EXPECT_EQ(e.error().message, c.message);
  }
  auto none = compress_rolls(lib.engine(), {{"idrel", "other"}});
  ASSERT_TRUE(none);
  // No roll-ups is an empty array, not null and not an error.
  EXPECT_EQ((*none)["rolls"], Json::array());
}

}  // namespace
}  // namespace ulvane::ops_test
