// idrel_history and undo on a real Library (journal, Git history, settable clock): the listing's
// entries, filters and limits, and undo's chain, merges, refusals and its reply after a late failure.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/access/admin_command.hpp"
#include "core/library/history_batch.hpp"
#include "core/ops/undo.hpp"
#include "ops_library.hpp"

namespace ulvane::ops_test {
namespace {

constexpr const char* kApp = "Ulvane app";
const std::string kDot = " \xC2\xB7 ";
const std::string kLog = "projects/site/log/2026-12.md";

std::string log_line(std::string_view time, std::string_view text) {
  return fmt::format("- 2026-12-14 {}{}claude-code{}did{}{}\n", time, kDot, kDot, kDot, text);
}

CoreError cant_undo(std::string_view id, std::string_view label, std::string_view place) {
  return CoreError::refused(fmt::format(
      "Can't undo {} ({}): {} was changed by a later write in the same place. Nothing was written. Undo that newer "
      "change first (see idrel_history), or edit the text by hand.",
      id, label, place));
}

class HistoryUndo : public ::testing::Test {
 protected:
  void SetUp() override {
    // One frozen monotonic instant: every write joins the open batch until something commits it.
    lib.engine().options.monotonic_now = [t = MonoClock::now()] { return t; };
    lib.ok("idrel_create", {{"title", "Site"}});
  }
  std::string log(std::string_view text) {
    return lib.ok("idrel_log", {{"idrel", "site"}, {"text", text}})["undo_id"].get<std::string>();
  }
  Json history(Json args) {
    args["idrel"] = "site";
    return lib.ok("idrel_history", std::move(args));
  }
  Result<Json> run_undo(std::string_view id) { return undo(lib.engine(), kApp, id); }
  Json undone(std::string_view id) {
    auto r = run_undo(id);
    EXPECT_TRUE(r) << id << ": " << (r ? "" : core_error_display(r.error()));
    return r ? *r : Json();
  }
  std::string head() { return lib.engine().history->head_commit_id().value_or(""); }
  std::optional<std::string> undone_by(std::string_view id) {
    return lib.engine().journal->write_by_undo_id(id)->value().undone_by;
  }
  OpsLibrary lib;
};

TEST_F(HistoryUndo, UndoChainAndItsListing) {
  const std::string a = log("a");
  lib.set_time("2026-12-14T09:06:00+01:00");
  const std::string b = log("b");
  const std::string both = lib.file(kLog);
  const std::string create_line = log_line("09:05", "Created Idrel 'Site'");
  EXPECT_EQ(both, "# Log 2026-12\n\n" + create_line + log_line("09:05", "a") + log_line("09:06", "b"));

  const Json first = undone(" " + a + "\n");
  EXPECT_EQ(lib.file(kLog), "# Log 2026-12\n\n" + create_line + log_line("09:06", "b"));
  const std::string u = first["undo_id"].get<std::string>();
  EXPECT_EQ(json_compact(first), "{\"idrel\":\"site\",\"ok\":true,\"paths\":[\"" + kLog + "\"],\"undid\":\"" + a +
                                     "\",\"undo_id\":\"" + u + "\"}");
  EXPECT_EQ(undone_by(a), u);
  EXPECT_EQ(lib.activity().back(), "{\"kind\":\"write\",\"at\":\"2026-12-14T09:06:00+01:00\",\"bot\":\"Ulvane app\","
                                   "\"idrel\":\"site\",\"tool\":\"undo\",\"detail\":\"undo " + a + "\"}");

  auto again = run_undo(a);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CoreError::refused(a + " was already undone (by " + u + "). Nothing was written."));

  // The listing shows the undo and the undone write, newest first, one commit each.
  const Json listed = history({{"limit", 3}});
  ASSERT_EQ(listed["count"], 3);
  const Json& undo_entry = listed["changes"][0];
  EXPECT_EQ(undo_entry["tool"], "undo");
  EXPECT_EQ(undo_entry["who"], kApp);
  EXPECT_EQ(undo_entry["what"], "undo " + a + " (idrel_log by Claude Code: a)");
  const Json& a_entry = listed["changes"][2];
  EXPECT_EQ(json_compact(a_entry),
            "{\"commit\":\"" + a_entry["commit"].get<std::string>() + "\",\"line\":\"2026-12-14 09:05" + kDot +
                "Claude Code" + kDot + "idrel_log" + kDot + "a" + kDot + "undo_id " + a + " (undone by " + u +
                ")\",\"paths\":[\"" + kLog + "\"],\"tool\":\"idrel_log\",\"undo_id\":\"" + a + "\",\"undone_by\":\"" +
                u + "\",\"what\":\"a\",\"when\":\"2026-12-14 09:05\",\"who\":\"Claude Code\"}");
  EXPECT_EQ(listed["changes"][1]["undo_id"], b);
  EXPECT_EQ(listed["changes"][1]["commit"], a_entry["commit"]) << "a and b went to history in one batch";

  // Undoing the undo brings "a" back and puts it in force again.
  const Json second = undone(u);
  EXPECT_EQ(lib.file(kLog), both);
  EXPECT_EQ(undone_by(a), std::nullopt);
  EXPECT_EQ(undone_by(u), second["undo_id"].get<std::string>());
  const Json redo = undone(a);
  EXPECT_EQ(lib.file(kLog), "# Log 2026-12\n\n" + create_line + log_line("09:06", "b"));
  EXPECT_EQ(undone_by(a), redo["undo_id"].get<std::string>());
}

TEST_F(HistoryUndo, RefusalsLeaveFilesJournalAndHistoryAlone) {
  const std::string a = log("a");
  const std::string b = log("b");
  ASSERT_TRUE(commit_pending(lib.engine()));
  auto rows = [&] {
    auto st = lib.engine().journal->database().prepare("SELECT count(*) FROM writes");
    EXPECT_TRUE(st && st->step());
    return st->column_int(0);
  };

  // A sentence typed by hand right after "- a" cannot be told apart from it.
  std::string text = lib.file(kLog);
  const std::string a_line = log_line("09:05", "a");
  text.insert(text.find(a_line) + a_line.size(), "A sentence by hand.\n");
  lib.put(kLog, text);
  const auto rows_before = rows();
  const std::string head_before = head();
  auto conflict = run_undo(a);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), cant_undo(a, "idrel_log by Claude Code: a", "log/2026-12.md"));
  EXPECT_EQ(lib.file(kLog), text);
  EXPECT_EQ(rows(), rows_before);
  EXPECT_EQ(head(), head_before);

  // A manual revert leaves nothing to take back.
  const std::string reverted = "# Log 2026-12\n\n" + log_line("09:05", "Created Idrel 'Site'") + a_line;
  lib.put(kLog, reverted);
  auto gone = run_undo(b);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), CoreError::refused(b + " has nothing left to undo: its changes are already gone. Nothing "
                                                 "was written."));
  EXPECT_EQ(rows(), rows_before);

  struct Case {
    std::string id;
    CoreError error;
  };
  for (const Case& c : {Case{"abcdef", CoreError::invalid("'abcdef' is not an undo_id.")},
                        Case{"abcdefz1", CoreError::invalid("'abcdefz1' is not an undo_id.")},
                        Case{"0000000", CoreError::not_found("No change with undo_id 0000000.")}}) {
    auto r = run_undo(c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error) << c.id;
  }

  // The first commit has nothing before it.
  std::string first;
  const Json everything = history({{"limit", 200}});
  for (const Json& e : everything["changes"]) first = e["commit"].get<std::string>();
  auto root = run_undo(first);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), CoreError::refused("That is the first change in the library; there is nothing before it."));
  EXPECT_EQ(rows(), rows_before);
  EXPECT_EQ(lib.file(kLog), reverted);

  EXPECT_EQ(admin_command(lib.engine(), "undo", Json{{"undo_id", 7}}, caller_new(kApp)).error(),
            CoreError::invalid("'undo_id' is required."));

  OpsLibrary read_only("2026-12-14T09:05:00+01:00", "Another Ulvane holds this Library.");
  auto locked = undo(read_only.engine(), kApp, a);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), CoreError::locked("Another Ulvane holds this Library."));
}

TEST_F(HistoryUndo, CreateUndoneUnlessTasksChanged) {
  const std::string bot_record = lib.file("bots/claude-code.md");
  const std::string two = lib.ok("idrel_create", {{"title", "Two"}})["undo_id"].get<std::string>();
  const Json took = undone(two);
  EXPECT_EQ(took["idrel"], "two");
  for (const char* f : {"idrel.md", "tasks.md", "decisions.md", "inbox.md", "log/2026-12.md"}) {
    EXPECT_EQ(lib.file(std::string("projects/two/") + f), "<missing>") << f;
  }
  EXPECT_EQ(lib.file("bots/claude-code.md"), bot_record);
  EXPECT_FALSE(std::filesystem::exists(lib.root() / "projects/two")) << "the folder the create made goes too";

  // Bringing the files back finds one of them there but unreadable: that is a disk error, never a
  // missing file to write over.
  std::filesystem::create_directories(lib.root() / "projects/two/tasks.md");
  auto unreadable = run_undo(took["undo_id"].get<std::string>());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, ErrorKind::internal);
  EXPECT_TRUE(unreadable.error().message.starts_with("Disk error: ")) << unreadable.error().message;
  EXPECT_NE(unreadable.error().message.find("projects/two/tasks.md"), std::string::npos);
  EXPECT_EQ(lib.file("projects/two/idrel.md"), "<missing>");
  std::filesystem::remove(lib.root() / "projects/two/tasks.md");

  const std::string three = lib.ok("idrel_create", {{"title", "Three"}})["undo_id"].get<std::string>();
  const std::string edited = "## Open\n- [ ] T-001 By hand\n## Done\n";
  lib.put("projects/three/tasks.md", edited);
  auto refused = run_undo(three);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), cant_undo(three, "idrel_create by Claude Code: Three", "tasks.md"));
  EXPECT_NE(lib.file("projects/three/idrel.md"), "<missing>");
  EXPECT_EQ(lib.file("projects/three/tasks.md"), edited);
}

TEST_F(HistoryUndo, IdrelMdStampsAreNoContent) {
  const std::string md = "projects/site/idrel.md";
  auto update = [&](std::string_view section, std::string_view content, std::string_view bot) {
    const Json read = lib.ok("idrel_read", {{"idrel", "site"}, {"path", "idrel.md"}, {"section", section}});
    return lib.ok("idrel_update", {{"idrel", "site"}, {"path", "idrel.md"}, {"section", section},
                                   {"content", content}, {"mode", "replace"}, {"base_hash", read["hash"]}},
                  bot)["undo_id"].get<std::string>();
  };
  auto stamps = [](std::string_view when, std::string_view by) {
    return fmt::format("updated: 2026-12-14T{}+01:00\nupdated_by: {}\n", when, by);
  };
  auto restamped = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };

  // Each write lands in a minute of its own, so each one moves the stamp lines.
  lib.set_time("2026-12-14T09:06:00+01:00");
  const std::string state = update("Current state", "Parser done", "Claude Code");
  lib.set_time("2026-12-14T09:07:00+01:00");
  const std::string next = update("Next up", "- Ship it", "Codex");
  const std::string two = lib.file(md);
  ASSERT_NE(two.find(stamps("09:07", "codex")), std::string::npos) << two;
  ASSERT_NE(two.find("## Current state\nParser done\n## Next up\n- Ship it\n"), std::string::npos) << two;

  // The first change comes out around the second, and the file is stamped by the undo.
  lib.set_time("2026-12-14T09:08:00+01:00");
  undone(state);
  std::string expected = restamped(two, "Parser done\n", "");
  expected = restamped(expected, stamps("09:07", "codex"), stamps("09:08", "ulvane-app"));
  EXPECT_EQ(lib.file(md), expected);

  // A later change of the same lines still refuses, naming the file as before.
  lib.set_time("2026-12-14T09:09:00+01:00");
  update("Next up", "- Ship it on Friday", "Claude Code");
  const std::string later = lib.file(md);
  auto conflict = run_undo(next);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), cant_undo(next, "idrel_update by Codex: idrel.md#Next up (replace)", "idrel.md"));
  EXPECT_EQ(lib.file(md), later);

  // Content put back by hand under newer stamps leaves nothing to take back: stamps alone are not a change.
  lib.set_time("2026-12-14T09:10:00+01:00");
  const std::string links = update("Links", "- https://example.org", "Claude Code");
  const std::string by_hand = restamped(later, stamps("09:09", "claude-code"), stamps("09:10", "claude-code"));
  lib.put(md, by_hand);
  auto gone = run_undo(links);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), CoreError::refused(links + " has nothing left to undo: its changes are already gone. "
                                                     "Nothing was written."));
  EXPECT_EQ(lib.file(md), by_hand);
}

TEST_F(HistoryUndo, ChatIngestTakesBackTheFoldersItMade) {
  namespace fs = std::filesystem;
  auto ingest = [&](std::string_view line) {
    return lib.ok("idrel_ingest_chat", {{"idrel", "site"}, {"summary", {{"log", {line}}}}, {"transcript", "t"}});
  };
  auto folders = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(lib.root() / "projects")) {
      if (e.is_directory()) out.push_back(fs::relative(e.path(), lib.root()).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = folders();
  const fs::path chats = lib.root() / "projects/site/archive/chats";

  // The first transcript makes archive/ and archive/chats/; its undo leaves neither behind.
  undone(ingest("did a")["undo_id"].get<std::string>());
  EXPECT_EQ(folders(), before);

  // A folder the write made that has come to hold something else stays, with what it holds.
  const Json second = ingest("did b");
  lib.put("projects/site/archive/chats/by hand.txt", "mine");
  undone(second["undo_id"].get<std::string>());
  EXPECT_EQ(lib.file("projects/site/archive/chats/by hand.txt"), "mine");
  EXPECT_EQ(lib.file("projects/site/" + second["archive"].get<std::string>()), "<missing>");
  fs::remove_all(lib.root() / "projects/site/archive");

  // An empty folder that was there before the write stays, however empty.
  fs::create_directories(chats);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the folder is older than the write
  undone(ingest("did c")["undo_id"].get<std::string>());
  EXPECT_TRUE(fs::is_directory(chats));
  EXPECT_TRUE(fs::is_empty(chats));
}

TEST_F(HistoryUndo, CompactedTextsAndCommitIds) {
  const std::string a = log("a");
  const std::string b = log("b");
  ASSERT_TRUE(commit_pending(lib.engine()));
  Journal& journal = *lib.engine().journal;
  History& hist = *lib.engine().history;
  while (true) {
    auto more = journal.compact_journal(4, [&](std::string_view bytes) { return hist.store_blob(bytes); });
    ASSERT_TRUE(more);
    if (!*more) break;
  }
  auto changes = journal.changes_of(b);
  ASSERT_TRUE(changes);
  ASSERT_EQ((*changes)[0].after, std::nullopt);
  ASSERT_TRUE((*changes)[0].after_oid);

  // b's texts now come from history blobs.
  const std::string with_a = "# Log 2026-12\n\n" + log_line("09:05", "Created Idrel 'Site'") + log_line("09:05", "a");
  undone(b);
  EXPECT_EQ(lib.file(kLog), with_a);

  // Commit ids of 12 and 7 hex digits: the latest commit (the undo of b) taken back against its parent.
  const std::string latest = head().substr(0, 12);
  const Json by_commit = undone(latest);
  EXPECT_EQ(by_commit["undid"], latest);
  EXPECT_EQ(by_commit["idrel"], "site");
  EXPECT_EQ(lib.file(kLog), with_a + log_line("09:05", "b"));
  undone(head().substr(0, 7));
  EXPECT_EQ(lib.file(kLog), with_a);

  // a's after-text blob is removed: the undo names the missing copy.
  // Compaction stored the blob before any commit held it (a and b went into one commit), so it is a
  // loose object, or in a pack where a commit took it first: whatever holds it goes, and the History is
  // opened again without it.
  const std::string oid = *journal.changes_of(a)->at(0).after_oid;
  git_oid id;
  ASSERT_EQ(git_oid_fromstr(&id, oid.c_str()), 0);
  const std::string raw(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ);
  std::vector<std::filesystem::path> holding;
  for (const auto& e : std::filesystem::directory_iterator(lib.root() / ".ulvane/history/objects/pack")) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (e.path().extension() == ".idx" && bytes.find(raw) != std::string::npos) holding.push_back(e.path());
  }
  const auto loose = lib.root() / ".ulvane/history/objects" / oid.substr(0, 2) / oid.substr(2);
  ASSERT_TRUE(!holding.empty() || std::filesystem::exists(loose));
  lib.engine().history.reset();
  for (std::filesystem::path p : holding) {
    std::filesystem::remove(p);
    std::filesystem::remove(p.replace_extension(".pack"));
  }
  std::filesystem::remove(loose);
  auto reopened = open_history(lib.root());
  ASSERT_TRUE(reopened);
  lib.engine().history.emplace(std::move(*reopened));
  auto missing = run_undo(a);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            CoreError::internal("The saved copy of " + kLog + " for " + a + " is missing from history."));
}

TEST_F(HistoryUndo, AppendsToALargeLogReadBackAndUndoThroughTheHistory) {
  for (int i = 0; i < 40; ++i) log(fmt::format("filler line {} that makes the month's log a few KB long", i));
  ASSERT_TRUE(commit_pending(lib.engine()));
  std::vector<std::string> ids, texts{lib.file(kLog)};
  for (int i = 0; i < 4; ++i) {
    ids.push_back(log(fmt::format("appended {}", i)));
    texts.push_back(lib.file(kLog));
  }
  ASSERT_GT(texts[0].size(), kJournalSpliceMin);
  // The commit moves the one whole text of the chain into its pack; every row then rests on it.
  ASSERT_TRUE(commit_pending(lib.engine()));
  Journal& journal = *lib.engine().journal;
  History& hist = *lib.engine().history;
  auto whole = journal.database().prepare(
      "SELECT count(*) FROM changes c JOIN writes w ON w.undo_id = c.undo_id "
      "WHERE w.commit_id IS NOT NULL AND (c.before IS NOT NULL OR c.after IS NOT NULL)");
  ASSERT_TRUE(whole && *whole->step() == sql::Statement::Step::row);
  EXPECT_EQ(whole->column_int(0), 0);
  const BlobLoad load = [&hist](std::string_view id) { return hist.history_blob(id); };
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto changes = journal.changes_of(ids[i], load);
    ASSERT_TRUE(changes);
    const auto it = std::find_if(changes->begin(), changes->end(), [](const JournalChange& c) { return c.path == kLog; });
    ASSERT_NE(it, changes->end());
    const std::optional<std::string> before = it->before ? it->before : hist.history_blob(it->before_oid.value_or(""));
    EXPECT_EQ(before, texts[i]) << i;
    EXPECT_EQ(it->after, texts[i + 1]) << i;
  }
  for (std::size_t i = ids.size(); i-- > 0;) {
    undone(ids[i]);
    EXPECT_EQ(lib.file(kLog), texts[i]) << i;
  }
}

TEST_F(HistoryUndo, WarningWhenTheSecondCommitFails) {
  const std::string a = log("a");
  ASSERT_TRUE(commit_pending(lib.engine()));
  lib.engine().options.fault = [](std::string_view step, std::string_view) -> std::optional<CoreError> {
    if (step == "commit") return CoreError::internal("History error: disk full.");
    return std::nullopt;
  };
  const std::string head_before = head();
  const Json r = undone(a);
  EXPECT_EQ(r["warning"], "History error: disk full.");
  EXPECT_TRUE(r["undo_id"].is_string());
  EXPECT_EQ(undone_by(a), r["undo_id"].get<std::string>());
  EXPECT_EQ(head(), head_before);

  lib.engine().options.fault = nullptr;
  ASSERT_TRUE(commit_pending(lib.engine()));
  EXPECT_NE(head(), head_before);
  EXPECT_TRUE(lib.engine().journal->write_by_undo_id(r["undo_id"].get<std::string>())->value().commit_id);
}

TEST_F(HistoryUndo, ListingFiltersLimitsAndCommitEntries) {
  lib.ok("task_add", {{"idrel", "site"}, {"title", "Fix it"}});
  const std::string x = log("x");
  const std::string y = log("y");
  const std::string z = log("z");
  lib.ok("idrel_write", {{"idrel", "site"}, {"path", "workflows/a, b.md"}, {"content", "# A, B\n"}});

  // Every call so far joined one batch: the listing commits it first.
  const Json all = history({{"limit", 1000}});
  ASSERT_EQ(all["count"], 6);
  std::vector<std::string> tools;
  for (const Json& e : all["changes"]) tools.push_back(e["tool"].get<std::string>());
  EXPECT_EQ(tools, (std::vector<std::string>{"idrel_write", "idrel_log", "idrel_log", "idrel_log", "task_add",
                                             "idrel_create"}));
  EXPECT_EQ(all["changes"][1]["undo_id"], z);
  EXPECT_EQ(all["changes"][3]["undo_id"], x);
  EXPECT_EQ(all["changes"][1]["commit"], all["changes"][3]["commit"]);
  EXPECT_EQ(all["changes"][0]["paths"][0], "projects/site/workflows/a, b.md") << "no phantom entry for its pieces";

  EXPECT_EQ(history({{"limit", 0}})["count"], 1);
  EXPECT_EQ(history({{"limit", 2}, {"path", " "}})["count"], 2);
  const Json tasks = history({{"path", "tasks.md"}});
  ASSERT_EQ(tasks["count"], 2);
  EXPECT_EQ(tasks["changes"][0]["tool"], "task_add");
  EXPECT_EQ(tasks["changes"][1]["tool"], "idrel_create");
  EXPECT_EQ(lib.err("idrel_history", {{"idrel", "site"}, {"path", "../other/tasks.md"}}).message,
            "Paths can't leave the Idrel ('..' and absolute paths are refused).");

  // Without a journal each commit is listed from its trailers, under its short id.
  lib.engine().journal.reset();
  const Json bare = history({});
  ASSERT_EQ(bare["count"], 1);
  const Json& c = bare["changes"][0];
  const std::string id = c["commit"].get<std::string>();
  EXPECT_EQ(c["undo_id"], id);
  EXPECT_FALSE(c.contains("undone_by"));
  EXPECT_EQ(c["who"], "Claude Code");
  EXPECT_EQ(c["tool"], "idrel_create, task_add, idrel_log, idrel_write");
  EXPECT_EQ(c["what"], "6 writes by Claude Code");
  EXPECT_EQ(c["paths"], Json({"bots/claude-code.md", "projects/site/decisions.md", "projects/site/idrel.md",
                              "projects/site/inbox.md", "projects/site/log/2026-12.md", "projects/site/tasks.md",
                              "projects/site/workflows/a, b.md"}));
  EXPECT_EQ(c["line"], "2026-12-14 09:05" + kDot + "Claude Code" + kDot + c["tool"].get<std::string>() + kDot +
                           "6 writes by Claude Code" + kDot + "undo_id " + id);
}

TEST_F(HistoryUndo, PathFilterFollowsWhatANoteChanged) {
  const std::string inbox = lib.ok("idrel_note", {{"idrel", "site"}, {"text", "A thought for later"}})["undo_id"];
  const std::string task =
      lib.ok("idrel_note", {{"idrel", "site"}, {"text", "Paint the fence"}, {"hint", "task"}})["undo_id"];
  const Json tasks = history({{"path", "tasks.md"}});
  std::vector<std::string> ids;
  for (const Json& e : tasks["changes"]) ids.push_back(e["undo_id"]);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], task);
  EXPECT_EQ(history({{"path", "inbox.md"}})["changes"][0]["undo_id"], inbox);
}

TEST(HistoryListing, EmptyHistoryIsAnEmptyList) {
  OpsLibrary lib;
  lib.put("projects/site/idrel.md", "---\nid: site\n---\n# Site\n");
  Json r = lib.ok("idrel_history", {{"idrel", "site"}});
  EXPECT_EQ(r["first_call_brief"]["idrel"], "site");  // the session's first call
  r.erase("first_call_brief");
  EXPECT_EQ(json_compact(r), "{\"changes\":[],\"count\":0,\"hints\":[],\"idrel\":\"site\",\"ok\":true}");
}

}  // namespace
}  // namespace ulvane::ops_test
