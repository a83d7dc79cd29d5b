// idrel_ingest_chat through call_tool on a real Library (journal, Git history, index, settable
// clock): the files and the reply of a whole chat byte for byte, the refusals that leave everything as
// it was, repeats, the ingest record's forms, undo, and the transcript archive as Debian's unzip and
// zipinfo read it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <git2.h>

#include "core/base/text.hpp"
#include "core/library/history_batch.hpp"
#include "core/rollup/ingest_record.hpp"
#include "core/ops/undo.hpp"
#include "core/ops/ops_library.hpp"

namespace ulvane::ops_test {
namespace {

namespace fs = std::filesystem;

// A middle dot (U+00B7) in UTF-8 with a blank on either side, the separator between the fields of
// log lines and decision headings.
const std::string kDot = " \xC2\xB7 ";
// The Idrel's ingest record, which holds the chats already filed and the fingerprints of their
// items. Repeats are recognized from it.
const std::string kRecord = ".ulvane/ingests/site.json";

std::string golden(std::string_view name) {
  // Binary, so that the comparison is byte for byte. A fixture that is not there reads as an empty
  // string and makes the check fail for any text that is not empty.
  std::ifstream in(fs::path(ULVANE_FIXTURES) / "ingest-golden" / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void check_golden(std::string_view name, const std::string& text) {
  // With this variable set, the present output is saved as the expected one and nothing is
  // compared, so such a run passes whatever the output is. The differences in the fixtures have to
  // be read by hand.
  if (std::getenv("ULVANE_WRITE_GOLDEN")) {
    fs::create_directories(fs::path(ULVANE_FIXTURES) / "ingest-golden");
    std::ofstream(fs::path(ULVANE_FIXTURES) / "ingest-golden" / name, std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, golden(name)) << name;
}

// The standard output and exit status of a program run with this argv (no shell).
std::pair<std::string, int> run_program(std::vector<std::string> argv) {
  int out[2];
  // Close-on-exec drops both pipe ends in the new program. Its standard output stays open, because
  // the copy that dup2 makes does not carry the flag.
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    // execv wants a null-terminated array of pointers that are not const. They point into the
    // strings of argv, which stay in place until the program is replaced.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its own write end by now. If it kept it open, the read loop would never
  // see the end of the output.
  std::string text;
  char buf[4096];
  // Reads until the end before waiting for the child. In the other order, a child with more output
  // than the pipe holds would block while writing, and the parent would wait forever.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 127 means the program could not be started, and -1 that it did not exit normally, for example
  // because a signal ended it.
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// words(3) gives "word0 word1 word2": exactly n words separated by single blanks, for tests that
// sit on a word limit.
std::string words(std::size_t n, std::string_view word = "word") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{}{}{}", i ? " " : "", word, i);
  return out;
}

// n texts that no two of are similar.
Json texts(std::size_t n, std::string_view stem) {
  Json out = Json::array();
  // Twelve hex digits of a hash of the index. Texts that differed little would be folded together
  // as repeats, and the counts of 300 and 200 could not be reached.
  for (std::size_t i = 0; i < n; ++i) out.push_back(fmt::format("{} {}", stem, sha256_hex(std::to_string(i)).substr(0, 12)));
  return out;
}

// Each test starts with the new Idrel "site" and files chats into it through the tool, so the
// argument checks, the write, the journal and the record are exercised together.
class IngestChat : public ::testing::Test {
 protected:
  // The title Site gives the id site. Creating it also writes a first log line, which is why the
  // expected log files start with one.
  void SetUp() override { lib.ok("idrel_create", {{"title", "Site"}}); }

  Json ingest(Json summary, Json extra = Json::object(), std::string_view bot = "Claude Code") {
    extra["idrel"] = "site";
    extra["summary"] = std::move(summary);
    return lib.ok("idrel_ingest_chat", std::move(extra), bot);
  }
  CoreError refused(Json summary, Json extra = Json::object()) {
    extra["idrel"] = "site";
    extra["summary"] = std::move(summary);
    // The counterpart of ingest() for calls that must fail; it gives back the error.
    return lib.err("idrel_ingest_chat", std::move(extra));
  }
  std::string file(std::string_view rel) { return lib.file(fmt::format("projects/site/{}", rel)); }
  void put(std::string_view rel, std::string_view text) { lib.put(fmt::format("projects/site/{}", rel), text); }

  // Every file of the Library but the activity log and the search index, which reads may touch.
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(lib.root())) {
      if (!e.is_regular_file()) continue;
      const std::string rel = fs::relative(e.path(), lib.root()).generic_string();
      // The journal and the history are still compared, so a refused call may not even add a
      // commit or an undo step.
      if (rel == ".ulvane/activity.log" || rel.starts_with(".ulvane/index.db")) continue;
      out[rel] = lib.file(rel);
    }
    return out;
  }

  OpsLibrary lib;
};

// The whole example in one call: every file it changes and the reply.
TEST_F(IngestChat, WholeChatFilesEveryPlaceInOneWrite) {
  // 600 words is over the 500 that the current state holds, so the full text goes to the log as
  // well. The decisions and tasks use both accepted forms, text and object, and the log line
  // carries an e-mail address to be redacted.
  const Json summary = {
      {"state", words(600)},
      {"decisions", {"Use SQLite | why: simple", {{"decision", "Ship every Friday"}, {"why", "steady rhythm"}}}},
      {"tasks", {"- [ ] write docs", {{"title", "Tag the release"}, {"priority", " P1 "}, {"detail", "after QA"}}}},
      {"workflows", {"release: build; test\nship"}},
      {"log", {"Mailed ana@example.com about the launch"}},
      {"questions", {"Which host for the docs?"}}};
  ASSERT_TRUE(commit_pending(lib.engine()));  // the ingest's write gets a commit of its own
  // The transcript is what makes the call write an archive, whose name comes from the date and the
  // title.
  const Json reply =
      ingest(summary, {{"transcript", "User: can we ship?\nBot: yes"}, {"title", "Release plan"}, {"source", "web"}});

  EXPECT_EQ(reply["receipt"],
            "Idreled: 2 decisions, 2 tasks, 1 workflow created, 1 log line, 1 question, state refreshed, full state in "
            "the log. Redacted 1 secret/personal item.");
  // The field names the list and the position in it, so a caller can tell which item was altered.
  EXPECT_EQ(reply["redactions"],
            Json::parse(R"([{"count":1,"field":"log[0]","kind":"email","what":"an email address"}])"));
  EXPECT_EQ(reply["archive"], "archive/chats/2026-12-14-release-plan.md.zip");
  // A copy is stripped, so the full reply stays available for the check of its undo id.
  Json shown = reply;
  shown.erase("undo_id");  // a fresh id per run
  EXPECT_TRUE(reply["undo_id"].is_string());
  check_golden("reply.json", json_pretty(shown) + "\n");
  check_golden("idrel.md", file("idrel.md"));
  check_golden("decisions.md", file("decisions.md"));
  check_golden("tasks.md", file("tasks.md"));
  check_golden("release.md", file("workflows/release.md"));
  check_golden("log.md", file("log/2026-12.md"));
  check_golden("inbox.md", file("inbox.md"));
  check_golden("record.json", lib.file(kRecord));
  check_golden("bot.md", lib.file("bots/claude-code.md"));

  // One undo step, one history commit holding the record and the archive.
  ASSERT_TRUE(commit_pending(lib.engine()));
  const std::string message = [&] {
    // Read through libgit2 itself and not through the library's own history walk. The message
    // belongs to the commit object, so it is copied into a string before the commit is freed.
    git_commit* c = nullptr;
    git_oid oid;
    EXPECT_EQ(git_reference_name_to_id(&oid, lib.engine().history->repository(), "HEAD"), 0);
    EXPECT_EQ(git_commit_lookup(&c, lib.engine().history->repository(), &oid), 0);
    std::string m = git_commit_message(c);
    git_commit_free(c);
    return m;
  }();
  EXPECT_NE(message.find("idrel_ingest_chat site: chat 'Release plan'\n"), std::string::npos) << message;
  EXPECT_NE(message.find(kRecord), std::string::npos) << message;
  EXPECT_NE(message.find("projects/site/archive/chats/2026-12-14-release-plan.md.zip"), std::string::npos);
  // The record in the newest commit equals the one on disk, so history and working files agree
  // about what has been filed.
  EXPECT_EQ(lib.engine().history->history_file_at_head(kRecord), lib.file(kRecord));
}

// Receipts and counts of the item rules, each case on a fresh Idrel.
TEST(IngestChatItems, ItemRules) {
  // The receipt is compared in every case; the files in after are compared where a case lists any,
  // and an empty map leaves the contents unchecked.
  struct Case {
    std::string name;
    std::map<std::string, std::string> before;  // Idrel files put in place first
    Json summary;
    std::string receipt;
    std::map<std::string, std::string> after;  // Idrel files afterwards
  };
  // A workflow with two steps and one earlier note, so that a repeated step and a repeated note
  // can both be tried against it.
  const std::string notes_file = "# Release\n## Steps\n- build\n- test\n## Notes\n- ship it (from chat 2026-01-05)\n";
  // A workflow text without a colon takes its first four words as title and the whole text as its
  // step; one without steps is dropped. Into the existing workflow "build; tag the build" adds
  // just the second part, since build is already a step, and "test; ship it" changes nothing. A
  // priority of "high" is dropped but its task is kept. Repeats are found despite other letter
  // case or end punctuation, both within the call and against the file.
  const std::vector<Case> cases = {
      {"nothing", {}, Json::object(), "nothing new",
       {{"log/2026-12.md", "# Log 2026-12\n\n- 2026-12-14 09:05" + kDot + "claude-code" + kDot + "did" + kDot +
                               "Created Idrel 'Site'\n- 2026-12-14 09:05" + kDot + "claude-code" + kDot + "did" + kDot +
                               "Idreled chat 'chat' from Claude Code: nothing new\n"}}},
      {"text decision without why, |why:, object title", {},
       {{"decisions", {"Use SQLite |why: simple", "Keep it", {{"decision", "Use Redis"}, {"title", "Cache"}}}}},
       "3 decisions",
       {{"decisions.md", "# Decisions: Site\nAppend-only. Superseded entries get a link, never a rewrite.\n\n### D-001" +
                             kDot + "2026-12-14" + kDot + "Use SQLite\nDecision: Use SQLite\nWhy: simple\nBy: Claude "
                             "Code\n\n### D-002" + kDot + "2026-12-14" + kDot + "Keep it\nDecision: Keep it\nBy: "
                             "Claude Code\n\n### D-003" + kDot + "2026-12-14" + kDot + "Cache\nDecision: Use Redis\nBy: "
                             "Claude Code\n"}}},
      {"a decision already in the file and one repeated in the call",
       {{"decisions.md", "# Decisions: Site\n\n### D-004" + kDot + "2026-01-02" + kDot + "Use SQLite\nDecision: Use "
                         "SQLite\n"}},
       {{"decisions", {"use sqlite", "Ship weekly", "ship weekly!"}}}, "1 decision (2 already there)", {}},
      {"blank tasks dropped, priority kept or dropped", {},
       {{"tasks", {"- [ ]", "   ", "- [ ]- [ ] a", {{"title", "b"}, {"priority", "high"}}}}}, "2 tasks", {}},
      {"workflow without colon, dropped workflow", {},
       {{"workflows", {"make a release build now please", "empty: ; \n ;", {{"name", "x"}, {"steps", Json::array()}}}}},
       "1 workflow created",
       {{"workflows/make-a-release-build.md",
         "# make a release build\n## Steps\n- make a release build now please\n## Notes\n"}}},
      {"existing workflow gains a note, another is unchanged",
       {{"workflows/release.md", notes_file}},
       {{"workflows", {"release: build; tag the build", "Release: test; ship it"}}}, "1 workflow updated, 1 workflow unchanged",
       {{"workflows/release.md", notes_file + "- tag the build (from chat 2026-12-14)\n"}}},
      {"state of exactly 500 words", {}, {{"state", words(500)}}, "state refreshed", {}},
      {"state similar to the current one",
       {{"idrel.md", "---\nid: site\ntitle: Site\n---\n# Site\n## Current state\nThe importer works end to end.\n"}},
       {{"state", "The importer works end to end"}}, "nothing new",
       {{"idrel.md", "---\nid: site\ntitle: Site\nbots: [claude-code]\n---\n# Site\n## Current state\nThe importer works "
                     "end to end.\n"}}},
      {"log lines and questions repeated in the call", {},
       {{"log", {"Fixed the build", "fixed the build.", "\n  "}}, {"questions", {"Why?", "why"}}},
       "1 log line (1 already there), 1 question (1 already there)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpsLibrary lib;
    lib.ok("idrel_create", {{"title", "Site"}});
    // Put in place after the Idrel is created, so a case can replace a file that the creation
    // wrote, as the one with a similar state does with idrel.md.
    for (const auto& [rel, text] : c.before) lib.put("projects/site/" + rel, text);
    const Json reply = lib.ok("idrel_ingest_chat", {{"idrel", "site"}, {"summary", c.summary}});
    EXPECT_EQ(reply["receipt"], "Idreled: " + c.receipt + ".");
    for (const auto& [rel, text] : c.after) EXPECT_EQ(lib.file("projects/site/" + rel), text) << rel;
  }
}

TEST_F(IngestChat, StatesAndTasksAsFiled) {
  // 500 words is the most that still fits in the current state, so the whole text goes there and
  // the log gets no "State summary", which the last check confirms.
  const Json reply = ingest({{"state", words(500)},
                             {"tasks", {"- [ ]- [ ] a", {{"title", "b"}, {"priority", "high"}}, {{"title", "c"}, {"priority", " P1 "}}}}});
  EXPECT_EQ(reply["state"], "refreshed");
  // Ids are given in the order of the list, starting at T-001 in an Idrel that has no tasks.
  EXPECT_EQ(reply["task_ids"], Json::parse(R"(["T-001","T-002","T-003"])"));
  const std::string tasks = file("tasks.md");
  // The doubled checkbox "- [ ]- [ ] " is removed completely, not just its first marker.
  EXPECT_NE(tasks.find("T-001 a"), std::string::npos) << tasks;
  EXPECT_NE(tasks.find("T-002 b"), std::string::npos) << tasks;
  // " P1 " is trimmed and put in lower case.
  EXPECT_NE(tasks.find("p1"), std::string::npos) << tasks;
  EXPECT_NE(file("idrel.md").find("## Current state\n" + words(500) + "\n"), std::string::npos);
  EXPECT_EQ(file("log/2026-12.md").find("State summary"), std::string::npos);
}

TEST_F(IngestChat, RefusalsLeaveEverythingAsItWas) {
  // One byte more than 8 KB (8192); the test of the limits below files an item of exactly 8192.
  const std::string big_item(8193, 'x');
  struct Case {
    std::string name;
    Json summary;
    Json extra;
    std::string message;
  };
  const std::string two = "; one idrel_ingest_chat call files up to ";
  // Builds the message for a list that is too long. One case below spells the text out in full, so
  // the wording is not checked against this helper alone.
  auto over = [&](std::size_t n, std::string_view field, std::size_t limit) {
    return fmt::format(
        "This summary has {} {}{}{}. Nothing was written. Send it in two calls (for example half of the {}, then the "
        "rest); items sent again are never duplicated.",
        n, field, two, limit, field);
  };
  // The lists are checked in a fixed order, with workflows before log and questions, and tasks
  // before log, whatever order they were sent in. Blank entries count toward a list's limit but
  // are dropped before items are numbered. The number runs on across lists from 0: after decisions
  // a and b the task is Item 2, and after a blank decision the log line is Item 0.
  const std::vector<Case> cases = {
      {"transcript one byte over", Json::object(), {{"transcript", std::string(2097153, 'a')}},
       "The transcript is over 2 MB. Split it per chat and send each one."},
      {"301 decisions", {{"decisions", texts(301, "d")}}, Json::object(), over(301, "decisions", 300)},
      {"201 questions", {{"questions", texts(201, "q")}}, Json::object(),
       "This summary has 201 questions; one idrel_ingest_chat call files up to 200. Nothing was written. Send it in "
       "two calls (for example half of the questions, then the rest); items sent again are never duplicated."},
      {"the first list over its limit is named",
       {{"questions", texts(201, "q")}, {"log", texts(501, "l")}, {"workflows", texts(61, "w")}}, Json::object(),
       over(61, "workflows", 60)},
      {"tasks before log", {{"log", texts(501, "l")}, {"tasks", texts(301, "t")}}, Json::object(),
       over(301, "tasks", 300)},
      {"empty items count", {{"log", Json::array()}, {"questions", Json(std::vector<std::string>(201, ""))}},
       Json::object(), over(201, "questions", 200)},
      {"Item 2", {{"decisions", {"a", "b"}}, {"tasks", {big_item}}}, Json::object(),
       "Item 2 is over 8 KB. Summarize it shorter; link files instead of pasting them."},
      {"Item 0 is a log line after blank decisions", {{"decisions", {"  "}}, {"log", {big_item}}}, Json::object(),
       "Item 0 is over 8 KB. Summarize it shorter; link files instead of pasting them."},
  };
  // Gives the refused calls something they could damage: a record, a log line and a journal entry.
  ingest({{"log", {"first"}}});  // a Library with some history and a record
  const auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CoreError e = refused(c.summary, c.extra);
    EXPECT_EQ(e.kind, ErrorKind::refused);
    EXPECT_EQ(e.message, c.message);
    // Checked after every case, so the first refusal that leaves a trace is named by its trace
    // text and not found at the end.
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(IngestChat, LimitsThemselvesPass) {
  // The largest accepted sizes: 300 decisions, 200 questions, an item of 8192 bytes and a
  // transcript of 2097152 bytes, which is 2 * 1024 * 1024. One more of any of them is refused in
  // the test above.
  const Json reply = ingest({{"decisions", texts(300, "decision")},
                             {"questions", texts(200, "question")},
                             {"log", {std::string(8192, 'y')}}},
                            {{"transcript", std::string(2097152, 'a')}});
  EXPECT_EQ(reply["decisions"]["added"], 300);
  EXPECT_EQ(reply["questions"]["added"], 200);
  EXPECT_EQ(reply["log"]["added"], 1);
  EXPECT_TRUE(reply["archive"].is_string());
}

// Files that are there but cannot be read, or are not UTF-8, end the call with their error.
TEST_F(IngestChat, UnreadableFilesAreNotEmpty) {
  put("workflows/release.md", "# release\n## Steps\n- build\n## Notes\n");
  // Creates the record and adds to the log, so both are there to be spoiled in turn. The summary
  // below has an item for every kind of file, which makes the call need each path in the list.
  ingest({{"log", {"first"}}});
  const Json summary = {{"state", "new state"},   {"decisions", {"d"}}, {"tasks", {"t"}},
                        {"workflows", {"release: ship"}}, {"log", {"l"}}, {"questions", {"q"}}};
  const std::vector<std::string> files = {"projects/site/idrel.md",         "projects/site/decisions.md",
                                          "projects/site/tasks.md",         "projects/site/workflows/release.md",
                                          "projects/site/log/2026-12.md",   "projects/site/inbox.md",
                                          kRecord};
  for (const std::string& rel : files) {
    for (bool directory : {false, true}) {
      if (directory && rel.ends_with("idrel.md")) continue;  // then there is no Idrel to file into
      SCOPED_TRACE(rel + (directory ? " as a folder" : " not UTF-8"));
      const fs::path path = lib.root() / rel;
      // Reads as "<missing>" for a file that the Idrel does not have yet.
      const std::string old = lib.file(rel);
      fs::remove(path);
      if (directory) {
        // A folder in place of the file: the path exists but cannot be read as a file, unlike an
        // absent file, which the call may simply create.
        fs::create_directories(path);
      } else {
        // The bytes 0xFF and 0xFE cannot occur in UTF-8. Treating such a file as empty would
        // overwrite what it holds.
        lib.put(rel, "ok \xFF\xFE text\n");
      }
      const auto before = snapshot();
      const CoreError e = refused(summary);
      // The error for a folder is checked for the path alone, while the UTF-8 message is compared
      // in full.
      EXPECT_NE(e.message.find(rel), std::string::npos) << e.message;
      if (!directory) {
        EXPECT_EQ(e.message, rel + " is not valid UTF-8 text. Nothing was written. Fix or restore the file and retry.");
      }
      // The other files were fine, so this also shows that everything is read before the first
      // write.
      EXPECT_EQ(snapshot(), before);
      // remove_all takes away the file or the folder, whichever this round made. A file that was
      // not there before comes back empty, so later rounds start from a readable path.
      fs::remove_all(path);
      lib.put(rel, old == "<missing>" ? "" : old);
    }
  }
}

TEST_F(IngestChat, ZipFailureWritesNothing) {
  // Fails the zip step alone. The call needs a transcript to get that far, which is why one is
  // sent along with the log line.
  lib.engine().options.fault = [](std::string_view step, std::string_view) -> std::optional<CoreError> {
    if (step == "zip") return CoreError::internal("out of memory");
    return std::nullopt;
  };
  const auto before = snapshot();
  const CoreError e = refused({{"log", {"a"}}}, {{"transcript", "hi"}});
  EXPECT_EQ(e.kind, ErrorKind::internal);
  EXPECT_EQ(e.message, "Could not zip the transcript: out of memory.");
  // The log line is valid by itself but is not written either: the archive and the items go in
  // together or not at all.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(IngestChat, SameChatAgainChangesNothing) {
  const Json summary = {{"decisions", {"Use SQLite"}}, {"tasks", {"write docs"}}, {"log", {"did a"}},
                        {"questions", {"why?"}}};
  const Json first = ingest(summary, {{"title", "One"}});
  const auto before = snapshot();
  // An hour later, so a receipt made with the present time would differ from the expected 09:05 of
  // the first call.
  lib.advance(3600);
  // Another title, source and bot, yet the chat is recognized: its hash does not depend on them.
  // The receipt names the bot that filed it first.
  Json again = ingest(summary, {{"title", "Two"}, {"source", "Cursor"}}, "Codex");
  again.erase("first_call_brief");  // Codex's first call this session
  // undo_id is null because nothing was written, so there is nothing to undo.
  EXPECT_EQ(again, Json::parse(fmt::format(
                       R"({{"already_idreled":true,"chat_hash":"{}","hints":[],"idrel":"site","ok":true,)"
                       R"("receipt":"Already idreled on 2026-12-14 09:05 by Claude Code; nothing changed.",)"
                       R"("redactions":[],"undo_id":null}})",
                       first["chat_hash"].get<std::string>())))
      << again.dump();
  EXPECT_EQ(snapshot(), before);

  // One more log line is a new chat whose earlier items are all there already.
  Json more = summary;
  // The extra line changes the hash, so the chat is processed as new and its items are compared
  // one by one: "did a" is already there and "did b" is added.
  more["log"].push_back("did b");
  const Json third = ingest(more, Json::object(), "Codex");
  EXPECT_EQ(third["already_idreled"], false);
  EXPECT_EQ(third["receipt"],
            "Idreled: 0 decisions (1 already there), 0 tasks (1 already there), 1 log line (1 already there), 0 "
            "questions (1 already there).");
}

// A chat's items are held to the same repeat rule as a note: another number is a new fact, a line that
// differs only in case is not.
TEST_F(IngestChat, AChangedNumberIsANewItem) {
  ingest({{"decisions", {"Keep the API timeout at 30 seconds"}}, {"log", {"Build 4512 failed on step 4"}}});
  // 30 and 90 seconds differ by one digit in an otherwise equal text, and builds 4512 and 4513
  // likewise. A rule based on likeness alone would drop such new facts as repeats.
  const Json next = ingest({{"decisions", {"Keep the API timeout at 90 seconds", "keep the API timeout at 30 SECONDS"}},
                            {"log", {"Build 4513 failed on step 4", "build 4512 failed on step 4"}}});
  // In each list one item has a new number and is added, and one differs in letter case alone and
  // is already there.
  EXPECT_EQ(next["receipt"],
            "Idreled: 1 decision (1 already there), 1 log line (1 already there).")
      << next.dump();
  EXPECT_NE(file("decisions.md").find("90 seconds"), std::string::npos);
}

TEST_F(IngestChat, RecordFormsAreReadAndWrittenBack) {
  // The compact form of a chat: hash, time, title and bot by position. The record around it is an
  // array of two lists, the chats and the item fingerprints.
  const std::string chat = R"(["aaaaaaaaaaaaaaaaaaaaaaaa","2026-01-05 10:00","Plan","Cursor"])";
  const std::string fp = item_fingerprint("l", "did a");
  lib.put(kRecord, "[[" + chat + "],[\"" + fp + "\"]]");
  const Json reply = ingest({{"log", {"did a", "did b"}}});
  // No log line says "did a" in this Idrel. Its fingerprint in the record is enough for it to
  // count as already there.
  EXPECT_EQ(reply["log"], Json::parse(R"({"added":1,"already_there":1})"));
  // The compact form is written back as objects with named members. The earlier chat and
  // fingerprint are kept, and the new ones are appended after them.
  EXPECT_EQ(lib.file(kRecord),
            fmt::format("{{\n  \"chats\": [\n    {{\n      \"hash\": \"aaaaaaaaaaaaaaaaaaaaaaaa\",\n      \"at\": "
                        "\"2026-01-05 10:00\",\n      \"title\": \"Plan\",\n      \"bot\": \"Cursor\"\n    }},\n    "
                        "{{\n      \"hash\": \"{}\",\n      \"at\": \"2026-12-14 09:05\",\n      \"title\": \"chat\",\n "
                        "     \"bot\": \"Claude Code\"\n    }}\n  ],\n  \"items\": [\n    \"{}\",\n    \"{}\"\n  ]\n}}",
                        reply["chat_hash"].get<std::string>(), fp, item_fingerprint("l", "did b")));

  // Valid text that is not JSON counts as an empty record, so the call succeeds and the earlier
  // chats are forgotten. This differs from a record that is not UTF-8, which fails the call.
  lib.put(kRecord, "not json");
  const Json next = ingest({{"log", {"did c"}}});
  EXPECT_EQ(next["log"]["added"], 1);
  EXPECT_EQ(lib.file(kRecord).find("aaaaaaaa"), std::string::npos);
  EXPECT_NE(lib.file(kRecord).find(item_fingerprint("l", "did c")), std::string::npos);
}

TEST_F(IngestChat, UndoTakesTheWholeChatBack) {
  const Json summary = {{"decisions", {"Use SQLite"}}, {"log", {"did a"}}};
  const Json first = ingest(summary, {{"transcript", "t"}});
  // Taken after the first chat, so the undo must take back the second one and leave the first in
  // place.
  const auto before = snapshot();
  const Json second = ingest({{"log", {"did b"}}}, {{"transcript", "t2"}});
  ASSERT_TRUE(second["undo_id"].is_string());
  // The undo is done under another name than the one that filed the chat; the undo id is what
  // selects the write.
  auto undone = undo(lib.engine(), "Ulvane app", second["undo_id"].get<std::string>());
  ASSERT_TRUE(undone) << core_error_display(undone.error());
  auto after = snapshot();
  // The history and the journal grow with the undo itself; every Library file is back.
  std::erase_if(after, [](const auto& kv) { return kv.first.starts_with(".ulvane/history") || kv.first.starts_with(".ulvane/undo.db"); });
  auto old = before;
  std::erase_if(old, [](const auto& kv) { return kv.first.starts_with(".ulvane/history") || kv.first.starts_with(".ulvane/undo.db"); });
  EXPECT_EQ(after, old);
  // The archive was created by the call, so undoing it deletes the file.
  EXPECT_FALSE(fs::exists(lib.root() / "projects/site" / second["archive"].get<std::string>()));

  // The undo took back the record as well. If the chat's hash or its item's fingerprint were still
  // there, this would be answered as a repeat and the line could not be filed again.
  const Json again = ingest({{"log", {"did b"}}}, {{"transcript", "t2"}});
  EXPECT_EQ(again["already_idreled"], false);
  EXPECT_EQ(again["log"]["added"], 1);
}

TEST_F(IngestChat, ArchiveAsUnzipReadsIt) {
  const Json one = ingest({{"log", {"a"}}}, {{"title", "Release plan"}, {"transcript", "User: hi\nBot: hello"}});
  // The same title on the same day gives the zip the suffix -2, while the entry inside keeps the
  // plain name. An empty transcript is still archived.
  const Json two = ingest({{"log", {"b"}}}, {{"title", "Release plan"}, {"transcript", ""}});
  // The dots and slashes of this title must not reach the path: the file name becomes x-y, while
  // the heading inside the archive keeps the title as sent.
  const Json odd = ingest({{"log", {"c"}}}, {{"title", "../../x/y"}, {"transcript", "z"}});
  EXPECT_EQ(one["archive"], "archive/chats/2026-12-14-release-plan.md.zip");
  EXPECT_EQ(two["archive"], "archive/chats/2026-12-14-release-plan-2.md.zip");
  EXPECT_EQ(odd["archive"], "archive/chats/2026-12-14-x-y.md.zip");

  struct Case {
    Json reply;
    std::string entry, text;
  };
  const Case cases[] = {
      {one, "2026-12-14-release-plan.md",
       "# Release plan\nSource: Claude Code\nIdreled: 2026-12-14 09:05 by Claude Code\n\nUser: hi\nBot: hello\n"},
      {two, "2026-12-14-release-plan.md", "# Release plan\nSource: Claude Code\nIdreled: 2026-12-14 09:05 by Claude Code\n\n\n"},
      {odd, "2026-12-14-x-y.md", "# ../../x/y\nSource: Claude Code\nIdreled: 2026-12-14 09:05 by Claude Code\n\nz\n"},
  };
  for (const Case& c : cases) {
    const std::string zip = (lib.root() / "projects/site" / c.reply["archive"].get<std::string>()).string();
    SCOPED_TRACE(zip);
    // -T prints the time as digits without separators, which gives the check below a fixed text to
    // search for.
    const auto [listing, listed] = run_program({"/usr/bin/zipinfo", "-l", "-T", zip});
    EXPECT_EQ(listed, 0) << listing;
    // One entry, made on Unix as -rw-r--r--, deflated, dated 1980-01-01 00:00, no comment or extra field.
    EXPECT_NE(listing.find("1 file"), std::string::npos) << listing;
    EXPECT_NE(listing.find("-rw-r--r--"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" unx "), std::string::npos) << listing;
    EXPECT_NE(listing.find(" defN "), std::string::npos) << listing;
    EXPECT_NE(listing.find("19800101.000000 " + c.entry + "\n"), std::string::npos) << listing;
    const auto [verbose, _] = run_program({"/usr/bin/zipinfo", "-v", zip});
    EXPECT_NE(verbose.find("There is no zipfile comment."), std::string::npos) << verbose;
    // The run of blanks is zipinfo's own column layout and has to match it exactly.
    EXPECT_NE(verbose.find("length of extra field:                          0 bytes"), std::string::npos) << verbose;
    // -p writes the entry's bytes and nothing else to standard output, so the text can be compared
    // directly, including the line break added at its end.
    EXPECT_EQ(run_program({"/usr/bin/unzip", "-p", zip, c.entry}).first, c.text);
    // -t unpacks the entry in memory and checks it against its stored CRC; the exit status is 0
    // when no error was found.
    EXPECT_EQ(run_program({"/usr/bin/unzip", "-tq", zip}).second, 0);
  }
}

}  // namespace
}  // namespace ulvane::ops_test
