/*
 * Opens real Library folders in a temporary directory and checks who may write, what reaches disk
 * and what survives a crash. Calls go straight to a Core, through a Backend that opens one on
 * demand, or to a holder in another process. A write is answered once it is in the journal and is
 * committed to the History later as part of a batch, so the tests inspect the lock, undo.db and
 * the History head separately. A Core keeps its lock until its last shared pointer is gone, which
 * is why many tests drop their references in a set order before they look.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/access/admin_command.hpp"
#include "core/access/backend.hpp"
#include "core/access/core.hpp"
#include "core/base/json_text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/history.hpp"
#include "core/store/sqlite_db.hpp"
#include "platform/lock_probe.hpp"
#include "support/access_child.hpp"
#include "support/fs_temp_dir.hpp"
#include "support/same_stat_rewrite.hpp"
#include "support/test_timings.hpp"

namespace fs = std::filesystem;

namespace ulvane {
namespace {

// The member order matters: base_ and lib_ are built from tmp_, so tmp_ must stay first. Cores and
// Backends are locals of the test bodies and so end before the folder object does. lib_ itself is
// not created here.
class AccessTest : public ::testing::Test {
 protected:
  // Reads in binary so that comparisons are byte for byte. A file that can't be opened reads as an
  // empty string.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Keeps the permission bits along with setuid, setgid and sticky. The struct starts zeroed, so a
  // failed stat gives 0 and the comparison fails instead of reading garbage.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  // Folds a failure into JSON with "error" and "message", so a test can check either outcome on
  // one value.
  Json call(Backend& b, const std::string& tool, Json args, const std::string& bot = "Test bot") {
    auto r = b.route_call(tool, std::move(args), caller_new(bot));
    if (!r) return Json{{"error", std::string(error_kind_name(r.error().kind))}, {"message", core_error_display(r.error())}};
    return *r;
  }
  // Creates an Idrel through the tools and returns its id.
  std::string create_idrel(Backend& b, const std::string& title) {
    Json r = call(b, "idrel_create", Json{{"title", title}});
    // An error answer has no "ok" field, so the default of false turns it into a test failure that
    // prints the whole answer.
    EXPECT_EQ(r.value("ok", false), true) << json_compact(r);
    return r.value("idrel", "");
  }
  // Returns the last name the iterator gives, so the folder must hold a single file for the result
  // to be certain. An empty folder gives an empty name and a missing one throws.
  static std::string only_log_file(const fs::path& dir) {
    std::string name;
    for (auto& e : fs::directory_iterator(dir)) name = e.path().filename().string();
    return name;
  }
  testing::PipeTempDir tmp_;  // short: the Library's pipe socket is named after this path
  fs::path base_ = tmp_.path();
  fs::path lib_ = base_ / "Library";
};

TEST_F(AccessTest, FreshFolderGetsTheLibraryLayout) {
  auto core = open_library(lib_, testing::fast_access_options());
  ASSERT_TRUE(core) << core.error().message;
  EXPECT_TRUE((*core)->holds_lock());
  EXPECT_FALSE((*core)->read_only());
  for (const char* p : {".ulvane", "projects", "bots", ".ulvane/ingests", ".ulvane/undo.db", ".ulvane/index.db",
                        ".ulvane/lock"}) {
    EXPECT_TRUE(fs::exists(lib_ / p)) << p;
  }
  EXPECT_FALSE(fs::exists(lib_ / ".ulvane/activity.log"));
  // The History is made by its first commit, not by the open.
  EXPECT_FALSE(fs::exists(lib_ / ".ulvane/history"));
  EXPECT_EQ(mode_of(lib_ / ".ulvane"), 0700u);
  EXPECT_EQ(mode_of(lib_ / ".ulvane/lock"), 0600u);
  EXPECT_EQ(slurp(lib_ / ".ulvane/lock"), "pid " + std::to_string(::getpid()) + "\n");

  // A second open inside the holder's own process is read-only and leaves the lock line alone.
  auto second = open_library(lib_, testing::fast_access_options());
  // Losing the lock is not an open failure: the caller gets a working Core that refuses writes.
  ASSERT_TRUE(second);
  EXPECT_FALSE((*second)->holds_lock());
  EXPECT_EQ((*second)->read_only(), std::string(kReadOnlyText));
  // The probe answers true when the lock is free. It must stay false here, because the first Core
  // still holds the lock whatever the second one did.
  EXPECT_FALSE(platform::probe_file_lock(lib_ / ".ulvane/lock"));
  // The reader goes first and the holder second, so the final probe sees a folder with no Core
  // left on it.
  second->reset();
  core->reset();
  EXPECT_TRUE(platform::probe_file_lock(lib_ / ".ulvane/lock"));
}

TEST_F(AccessTest, OpenFailuresGiveTheDiskErrorAndFreeTheLock) {
  auto empty = open_library("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message,
            "Disk error: an empty path cannot be made absolute. Check the library folder is writable and retry.");

  // A stale lock line of any length is replaced whole.
  fs::create_directories(lib_ / ".ulvane");
  // The stale number is longer than a real pid, so writing over it without truncating would leave
  // digits behind. It also shows that text in the file doesn't count as a held lock.
  std::ofstream(lib_ / ".ulvane/lock") << "pid 123456789012345678901234567890\n";
  {
    // The inner scope ends this Core and frees the lock before the journal is replaced below.
    auto core = open_library(lib_, testing::fast_access_options());
    ASSERT_TRUE(core);
    EXPECT_EQ(slurp(lib_ / ".ulvane/lock"), "pid " + std::to_string(::getpid()) + "\n");
  }

  // A journal that cannot be opened fails the open and gives the lock back.
  fs::remove(lib_ / ".ulvane/undo.db");
  // A directory in the journal's place can't be opened as a database, which makes the open fail
  // after the lock has been taken.
  fs::create_directory(lib_ / ".ulvane/undo.db");
  auto broken = open_library(lib_, testing::fast_access_options());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::internal);
  EXPECT_TRUE(broken.error().message.starts_with("Undo journal error: ")) << broken.error().message;
  EXPECT_TRUE(platform::probe_file_lock(lib_ / ".ulvane/lock"));
}

TEST_F(AccessTest, AdminCommandEntry) {
  auto core = open_library(lib_, testing::fast_access_options());
  ASSERT_TRUE(core);
  Caller app = caller_new("Ulvane app");
  auto mode = submit_admin(**core, "mode", Json::object(), app);
  ASSERT_TRUE(mode);
  // Comparing the whole compact text also catches extra fields, which single lookups would miss.
  EXPECT_EQ(json_compact(*mode), json_compact(Json{{"read_only", false}, {"root", lib_.string()}}));

  struct Case {
    std::string name;
    std::string text;
  };
  // Names match exactly, so "Mode" is unknown although "mode" exists, and the message repeats the
  // name as given.
  for (const Case& c : {Case{"Mode", "Unknown app operation 'Mode'."}, Case{"", "Unknown app operation ''."}}) {
    auto r = submit_admin(**core, c.name, Json::object(), app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::invalid);
    EXPECT_EQ(r.error().message, c.text);
  }
  // Null, an array, a number under the key and a missing key all give the same message, so callers
  // need not check that the arguments are an object first.
  for (const Json& args : {Json(nullptr), Json::array({"x"}), Json{{"idrel", 5}}, Json::object()}) {
    auto r = required_str(args, "idrel");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "'idrel' is required.");
  }
  // The value comes back untrimmed; blanks around it are kept.
  EXPECT_EQ(required_str(Json{{"idrel", " a "}}, "idrel").value(), " a ");
  EXPECT_TRUE(is_admin_write("set_compress_settings"));
  EXPECT_FALSE(is_admin_write("settings"));

  auto second = open_library(lib_, testing::fast_access_options());
  ASSERT_TRUE(second);
  // "mode" is served by a read-only Core too, which is how a caller learns that it can't write.
  auto ro = submit_admin(**second, "mode", Json::object(), app);
  ASSERT_TRUE(ro);
  EXPECT_EQ((*ro)["read_only"], true);
}

// The roll-up commands through the admin path: each is served, arguments are checked in order, and a
// read-only process refuses the ones that write.
TEST_F(AccessTest, CompressCommandsAreServed) {
  auto core = open_library(lib_, testing::fast_access_options());
  ASSERT_TRUE(core);
  const Caller app = caller_new("Ulvane app");
  // The title "Site" becomes the id "site", which the rows below use.
  ASSERT_TRUE(submit_call(**core, "idrel_create", {{"title", "Site"}}, app));
  struct Case {
    std::string name;
    Json args;
    std::string error;  // empty: answers ok
  };
  // The rows run in order on one Library, so earlier ones leave state for later ones. The three
  // compress_expand rows show the order of checks: first the Idrel, then the roll id, and the
  // lookup once both are present.
  const Case cases[] = {
      {"compress_settings", Json::object(), ""},
      {"set_compress_settings", {{"older_than_days", 14}}, ""},
      {"set_compress_settings", {{"budget_tokens", 10}}, "budget_tokens must be between 500 and 200,000."},
      {"compress_preview", Json::object(), "'idrel' is required."},
      {"compress_preview", {{"idrel", "site"}}, ""},
      {"compress_proposal", {{"idrel", "site"}}, ""},
      {"compress_discard", {{"idrel", "site"}}, ""},
      {"compress_run", {{"idrel", "site"}}, ""},
      {"compress_rolls", {{"idrel", "site"}}, ""},
      {"compress_accept", {{"idrel", "site"}}, "No proposal waits for this Idrel."},
      {"compress_expand", {{"roll_id", "R-1a2b3c4d5e"}}, "'idrel' is required."},
      {"compress_expand", {{"idrel", "site"}}, "'roll_id' is required."},
      {"compress_expand", {{"idrel", "site"}, {"roll_id", "R-1a2b3c4d5e"}}, "No roll-up R-1a2b3c4d5e in this Idrel's history."},
      {"compress_auto_tick", Json::object(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + json_compact(c.args));
    auto r = submit_admin(**core, c.name, c.args, app);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << core_error_display(r.error());
      EXPECT_EQ((*r)["ok"], true);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  auto settings = submit_admin(**core, "compress_settings", Json::object(), app);
  ASSERT_TRUE(settings);
  // The 14 was stored by the second row and must outlive the third, whose refused budget may not
  // disturb it.
  EXPECT_EQ((*settings)["settings"]["older_than_days"], 14);

  auto second = open_library(lib_, testing::fast_access_options());
  ASSERT_TRUE(second);
  // These two write, so the Core without the lock refuses them with the kind "locked". The preview
  // below only reads and is served.
  for (const char* name : {"compress_discard", "set_compress_settings"}) {
    auto r = submit_admin(**second, name, {{"idrel", "site"}}, app);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, ErrorKind::locked) << name;
  }
  auto read = submit_admin(**second, "compress_preview", {{"idrel", "site"}}, app);
  EXPECT_TRUE(read) << (read ? "" : core_error_display(read.error()));
}

TEST_F(AccessTest, ResourceListing) {
  auto core = open_library(lib_, testing::fast_access_options());
  ASSERT_TRUE(core);
  // Writes with plain streams after the open, so the listing has to find files that no tool call
  // made.
  auto write = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((lib_ / rel).parent_path());
    std::ofstream(lib_ / rel) << text;
  };
  write("projects/alpha/idrel.md", "---\ntitle: Alpha\n---\n");
  write("projects/alpha/log/2026-12.md", "x\n");
  write("projects/alpha/workflows/deploy.md", "x\n");
  write("projects/alpha/Notes.MD", "x\n");
  write("projects/alpha/archive/chats/old.md", "x\n");
  write("projects/alpha/.hidden.md", "x\n");
  write("projects/beta/tasks.md", "no idrel.md here\n");
  auto list = submit_resources(**core);
  ASSERT_TRUE(list);
  // Three of the seven files are listed. The log, the archive and the dot file are left out, and
  // beta is skipped whole because it has no idrel.md. The .MD ending counts despite its case, and
  // Notes.MD sorts before idrel.md because capital letters have lower byte values.
  std::vector<ResourceEntry> want = {
      {"alpha", "Notes.MD"}, {"alpha", "idrel.md"}, {"alpha", "workflows/deploy.md"}};
  EXPECT_EQ(*list, want);
}

// A burst of appends to one month log through the writer, with nothing but its own maintenance
// after: once its idle turns have moved the committed texts into the history, undo.db on disk
// follows what it holds instead of its busiest moment. (Every append here is durable, so the burst
// is kept to 400; the journal's own test runs 2,000.)
TEST_F(AccessTest, UndoJournalGivesBackSpaceAfterABurstOfAppends) {
  auto opened = open_library(lib_, testing::fast_access_options());
  ASSERT_TRUE(opened) << opened.error().message;
  std::shared_ptr<Core> core = *opened;
  const Caller bot = caller_new("Burst bot");
  ASSERT_TRUE(submit_call(*core, "idrel_create", Json{{"title", "Burst"}}, bot));
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(submit_call(*core, "idrel_log", Json{{"idrel", "burst"}, {"text", "appended line " + std::to_string(i)}}, bot));
  }
  // A second connection beside the writer's own, used to watch the journal from outside. It needs
  // write access for the checkpoint further down.
  auto db = sql::Database::open(state_dir(lib_) / "undo.db", sql::OpenMode::read_write_create);
  ASSERT_TRUE(db);
  // A query that can't be prepared gives -1. That also ends the wait loop below, but the failed
  // EXPECT has already marked the test.
  auto count = [&](const char* query) {
    auto st = db->prepare(query);
    EXPECT_TRUE(st && st->step());
    return st ? st->column_int(0) : -1;
  };
  // The last batch commits after its window; compaction follows on the idle turns.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Compaction is complete when no change row holds a before or after text any more. The loop
  // polls every 50 ms and gives up after 120 seconds.
  while (count("SELECT count(*) FROM changes WHERE before IS NOT NULL OR after IS NOT NULL") > 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the journal was never compacted";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Texts may leave the journal only once the History has them, so no write may still lack a
  // commit id by now.
  EXPECT_EQ(count("SELECT count(*) FROM writes WHERE commit_id IS NULL"), 0);
  // Moves the write-ahead log into the main file and empties it. Without this the size of undo.db
  // alone would not tell what the database takes up.
  ASSERT_TRUE(db->exec("PRAGMA wal_checkpoint(TRUNCATE);"));
  // Pages in use times page size. With 100 pages of 4096 bytes and 40 free, 245,760 bytes are in
  // use and the limit is 491,520, so the 409,600 byte file passes. With 60 free the limit falls to
  // 327,680 and the same file fails.
  const int64_t in_use = (count("PRAGMA page_count") - count("PRAGMA freelist_count")) * count("PRAGMA page_size");
  const auto on_disk = static_cast<int64_t>(fs::file_size(state_dir(lib_) / "undo.db"));
  EXPECT_LE(on_disk, 2 * in_use) << "on disk " << on_disk << ", in use " << in_use;
}

TEST_F(AccessTest, EverySessionGetsOneFirstCallBriefAndAReconnectStartsOver) {
  auto opened = open_library(lib_, testing::fast_access_options());
  ASSERT_TRUE(opened);
  std::shared_ptr<Core> core = *opened;
  ASSERT_TRUE(submit_call(*core, "idrel_create", Json{{"title", "Solo"}}, caller_new("Setup")));
  // Eight sessions at once, four writes each: one brief per session, the reminder on its third write.
  std::vector<std::thread> sessions;
  // The threads only count, and the totals are checked after the joins. A brief or reminder on the
  // wrong write goes to wrong, so 8, 8 and 0 together prove one of each per session.
  std::atomic<int> briefs{0}, reminders{0}, wrong{0};
  for (int i = 0; i < 8; ++i) {
    sessions.emplace_back([&, i] {
      // All eight share one bot name and differ in the session id alone, so the brief has to be
      // tracked by session and not by bot.
      const Caller caller = with_session(caller_new("Bot"), "s" + std::to_string(i));
      for (int w = 1; w <= 4; ++w) {
        auto r = submit_call(*core, "idrel_log", Json{{"idrel", "solo"}, {"text", "w" + std::to_string(w)}}, caller);
        if (!r) {
          ++wrong;
          // A failed call has no answer to inspect, so it is counted once and skipped.
          continue;
        }
        if (r->contains("first_call_brief")) w == 1 ? ++briefs : ++wrong;
        // A missing "hints" reads as null, which counts as empty, so an answer without the field
        // is not taken for a reminder.
        const bool reminded = !(*r)["hints"].empty();
        if (reminded) w == 3 ? ++reminders : ++wrong;
      }
    });
  }
  for (auto& t : sessions) t.join();
  EXPECT_EQ(briefs.load(), 8);
  EXPECT_EQ(reminders.load(), 8);
  EXPECT_EQ(wrong.load(), 0);
  // A connected notice forgets the session: its next call is a first call again.
  const Caller again = with_session(caller_new("Bot"), "s0");
  // Session s0 had its brief in the threads above, so the next brief can come only from this
  // notice. The second ping shows that the count starts over once and not on each call.
  submit_connected(*core, again);
  EXPECT_TRUE(submit_call(*core, "idrel_ping", Json::object(), again)->contains("first_call_brief"));
  EXPECT_FALSE(submit_call(*core, "idrel_ping", Json::object(), again)->contains("first_call_brief"));
}

TEST_F(AccessTest, ShutdownRunsQueuedWritesAndCommitsBeforeTheLockIsFree) {
  auto opened = open_library(lib_, testing::fast_access_options());
  ASSERT_TRUE(opened);
  std::shared_ptr<Core> core = *opened;
  Caller bot = caller_new("Queue bot");
  auto created = submit_call(*core, "idrel_create", Json{{"title", "Queue"}}, bot);
  ASSERT_TRUE(created) << core_error_display(created.error());
  const std::string id = (*created)["idrel"];
  std::vector<std::thread> writers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      auto r = submit_call(*core, "idrel_log", Json{{"idrel", id}, {"text", "line " + std::to_string(i)}}, bot);
      if (r) ++ok;
    });
  }
  for (auto& t : writers) t.join();
  // All eight writes have been answered, but an answer doesn't mean a commit. Committing whatever
  // is still pending is left to the shutdown below.
  EXPECT_EQ(ok.load(), 8);
  // Both core and opened own the Core, so both must let go before it shuts down. With either one
  // left, the lock would stay held and the probe would fail.
  core.reset();
  opened = {};
  // Free lock, and nothing left uncommitted: the history head holds every line.
  EXPECT_TRUE(platform::probe_file_lock(lib_ / ".ulvane/lock"));
  auto history = open_history(lib_, false);
  ASSERT_TRUE(history);
  const auto log = only_log_file(lib_ / "projects" / id / "log");
  auto at_head = history->history_file_at_head("projects/" + id + "/log/" + log);
  ASSERT_TRUE(at_head);
  EXPECT_EQ(*at_head, slurp(lib_ / "projects" / id / "log" / log));
  // Equal texts alone would also pass if both lacked the line, so one of the written lines is
  // looked for by name.
  EXPECT_NE(at_head->find("line 7"), std::string::npos);
}

TEST_F(AccessTest, ConcurrentFirstCallsOpenOnce) {
  Backend backend(lib_, "ulvane-test", testing::fast_access_options());
  std::vector<std::thread> threads;
  // Sized up front, so each thread writes its own slot without a lock and nothing is reallocated
  // while they run.
  std::vector<std::shared_ptr<Core>> seen(6);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      auto m = backend.current_mode();
      if (m) seen[i] = m->core;
    });
  }
  for (auto& t : threads) t.join();
  for (auto& c : seen) {
    ASSERT_TRUE(c);
    // Same pointer, same Core: the threads that lost the race waited for or reused the first open.
    // A second open would have given a read-only Core.
    EXPECT_EQ(c, seen[0]);
  }
  EXPECT_EQ(seen[0]->read_only(), std::nullopt);
  EXPECT_EQ(backend.mode_status().mode, "local");
  // These copies would keep the Core alive past release() and the lock with it, so they have to go
  // first.
  seen.clear();
  backend.release();
  EXPECT_EQ(backend.mode_status().mode, "closed");
  EXPECT_EQ(backend.mode_status().message, "The library isn't open yet.");
  EXPECT_TRUE(platform::probe_file_lock(lib_ / ".ulvane/lock"));
  backend.release();  // a second release does nothing
}

TEST_F(AccessTest, AJobThatCrashesDoesNotLeaveTheLibraryUnserved) {
  // Shared ownership lets the hook outlive this scope, and the atomic lets the test arm it while
  // the hook may run on another thread.
  auto crash_tool = std::make_shared<std::atomic<bool>>(false);
  AccessOptions options = testing::fast_access_options();
  options.before_call = [crash_tool](std::string_view tool) {
    // Thrown before the tool runs and limited to one tool, so the calls around it stay unaffected.
    if (*crash_tool && tool == "idrel_ping") throw std::runtime_error("crash in idrel_ping");
  };
  Backend backend(lib_, "ulvane-test", options);
  const std::string id = create_idrel(backend, "Crash");
  *crash_tool = true;
  // The exception must come back as an ordinary error answer; it may not escape to the caller or
  // leave the call hanging.
  Json crashed = call(backend, "idrel_ping", Json::object());
  EXPECT_EQ(crashed["message"], std::string(kJobCrashed));
  *crash_tool = false;
  // The next call is served by a freshly opened writer.
  Json logged = call(backend, "idrel_log", Json{{"idrel", id}, {"text", "after the crash"}});
  // The id dates from before the crash, so this also shows that the earlier Idrel is still there
  // for the new writer.
  EXPECT_EQ(logged.value("ok", false), true) << json_compact(logged);
  EXPECT_EQ(backend.mode_status().mode, "local");
}

TEST_F(AccessTest, SecondProcessIsReadOnlyAndTakesOverWhenTheHolderEnds) {
  Backend mine(lib_, "ulvane-test", testing::fast_access_options());
  const std::string id = create_idrel(mine, "Shared");
  // Frees the lock so that the child process can take it.
  mine.release();

  // The holder serves its pipe where this process does not look, so it never answers here.
  testing::ChildProcess holder({testing::test_program("library_holder"), lib_.string()},
                               {"ULVANE_PIPE_DIR=" + (base_ / "elsewhere").string()});
  // Each command line gets one reply line. Waiting for this one makes sure the holder owns the
  // lock before the reader opens; otherwise the reader could become the writer.
  holder.write_line("mode");
  auto first = holder.read_line();
  ASSERT_TRUE(first);
  EXPECT_EQ(parse_json(*first).value()["mode"], "local");

  Backend reader(lib_, "ulvane-test", testing::fast_access_options());
  Json refused = call(reader, "idrel_log", Json{{"idrel", id}, {"text", "from the reader"}});
  EXPECT_EQ(refused["error"], "locked");
  EXPECT_EQ(refused["message"], std::string(kReadOnlyText));
  EXPECT_EQ(reader.mode_status().mode, "read-only");
  // Refusing writes doesn't stop reads: the same Backend still serves the file while the other
  // process holds the lock.
  Json read = call(reader, "idrel_read", Json{{"idrel", id}, {"path", "idrel.md"}});
  EXPECT_FALSE(read.contains("error")) << json_compact(read);

  holder.write_line("quit");
  // Waits for the reply and then for the process to end, so the lock is free before the next call
  // and the test doesn't race the exit.
  ASSERT_TRUE(holder.read_line());
  ASSERT_TRUE(holder.wait());
  // The same Backend object is used without a reopen from the test, so the call itself has to
  // notice the free lock and switch from read-only to writer.
  Json logged = call(reader, "idrel_log", Json{{"idrel", id}, {"text", "now the writer"}});
  EXPECT_EQ(logged.value("ok", false), true) << json_compact(logged);
  EXPECT_EQ(reader.mode_status().mode, "local");
}

TEST_F(AccessTest, KilledHolderIsRecoveredIntoOneCommit) {
  {
    // The scope ends this Backend before the holder starts, so the create is already committed and
    // is not among the writes recovered later.
    Backend setup(lib_, "ulvane-test", testing::fast_access_options());
    EXPECT_EQ(create_idrel(setup, "Crashy"), "crashy");
  }
  {
    testing::ChildProcess holder({testing::test_program("library_holder"), lib_.string()});
    // A harmless read first, so the holder has opened the Library and is answering before the two
    // writes go out.
    holder.write_line(R"(call idrel_list {})");
    auto listed = holder.read_line();
    ASSERT_TRUE(listed);
    holder.write_line(R"(call idrel_log {"idrel":"crashy","text":"one"})");
    holder.write_line(R"(call idrel_log {"idrel":"crashy","text":"two"})");
    // The replies come in the order of the commands, so b answers the second write. Once both are
    // in, the writes are journaled and the kill loses nothing that was promised.
    auto a = holder.read_line(), b = holder.read_line();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(parse_json(*b).value().value("ok", false), true) << *b;
    holder.kill9();  // well within the 5 s batch window: nothing was committed
  }
  const std::string rel = "projects/crashy/log/" + only_log_file(lib_ / "projects/crashy/log");
  std::optional<std::string> head_before;
  {
    // Records the head before recovery and closes the History again before the open that will
    // write to it. The file may not be at the head yet, hence the empty default.
    auto history = open_history(lib_, false);
    ASSERT_TRUE(history);
    head_before = history->head_commit_id();
    EXPECT_EQ(history->history_file_at_head(rel).value_or("").find("two"), std::string::npos);
  }
  ::testing::internal::CaptureStderr();
  // Recovery happens inside the open, before any call, so its message appears while stderr is
  // captured.
  auto core = open_library(lib_, testing::fast_access_options());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(core) << core.error().message;
  auto history = open_history(lib_, false);
  ASSERT_TRUE(history);
  const auto head = history->head_commit_id();
  ASSERT_TRUE(head);
  EXPECT_NE(head, head_before);
  // The whole of stderr is compared, so a second recovery or another warning would fail. The count
  // is 2 because the create had been committed earlier.
  EXPECT_EQ(err, "ulvane: recovered 2 uncommitted write(s) into commit " + *head + "\n");
  auto change = history->history_content(*head);
  ASSERT_TRUE(change);
  // The one batch the two writes would have made, by the bot that wrote them.
  EXPECT_TRUE(change->message.starts_with("idrel_log crashy: 2 writes by " + change->author + "\n\n- "))
      << change->message;
  EXPECT_NE(change->author, "Ulvane");
  auto at_head = history->history_file_at_head(rel);
  ASSERT_TRUE(at_head);
  EXPECT_NE(at_head->find("two"), std::string::npos);
}

TEST_F(AccessTest, FileEditedWhileNoWriterRanIsCommittedBeforeTheFirstCall) {
  std::string rel;
  {
    Backend setup(lib_, "ulvane-test", testing::fast_access_options());
    const std::string id = create_idrel(setup, "Hand");
    rel = "projects/" + id + "/idrel.md";
  }
  std::string edited = slurp(lib_ / rel) + "A line typed by hand.\n";
  // Written straight to the file while no Core is open, so nothing in the journal records it.
  std::ofstream(lib_ / rel, std::ios::binary | std::ios::trunc) << edited;

  Backend again(lib_, "ulvane-test", testing::fast_access_options());
  // A listing writes nothing itself. The commit comes from the open that this first call triggers.
  EXPECT_EQ(call(again, "idrel_list", Json::object()).value("ok", false), true);
  auto history = open_history(lib_, false);
  ASSERT_TRUE(history);
  // The head is an optional, and an empty one never equals a string, so this also proves that the
  // file is there.
  EXPECT_EQ(history->history_file_at_head(rel), edited);
  auto change = history->history_content(*history->head_commit_id());
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->message.starts_with("recovery -: files changed outside Ulvane\n")) << change->message;
}

// The reopen reads each file once and compares its bytes, never its size or time: a file changed
// behind the writer's back with both set back is still re-indexed and committed.
TEST_F(AccessTest, ReopenSeesChangedBytesBehindUnchangedSizeAndTime) {
  std::string rel;
  {
    Backend setup(lib_, "ulvane-test", testing::fast_access_options());
    const std::string id = create_idrel(setup, "Same size");
    Json logged = call(setup, "idrel_log", Json{{"idrel", id}, {"text", "fed the alpaca"}});
    ASSERT_EQ(logged.value("ok", false), true) << json_compact(logged);
    rel = "projects/" + id + "/log/" + only_log_file(lib_ / "projects" / id / "log");
  }
  std::string text = slurp(lib_ / rel);
  const std::size_t at = text.find("alpaca");
  ASSERT_NE(at, std::string::npos);
  // Both words have six letters, so the file keeps its size.
  text.replace(at, 6, "walrus");
  // Stops the test if the rewrite itself failed, because the checks below would then prove
  // nothing.
  ASSERT_NO_FATAL_FAILURE(testing::rewrite_keeping_size_and_time(lib_ / rel, text));

  Backend again(lib_, "ulvane-test", testing::fast_access_options());
  Json found = call(again, "idrel_search", Json{{"query", "walrus"}});
  // The defaults differ on purpose: 0 where 1 is expected and -1 where 0 is expected, so an answer
  // without "count" fails both times.
  EXPECT_EQ(found.value("count", 0), 1) << json_compact(found);
  Json gone = call(again, "idrel_search", Json{{"query", "alpaca"}});
  EXPECT_EQ(gone.value("count", -1), 0) << json_compact(gone);
  auto history = open_history(lib_, false);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->history_file_at_head(rel), text);
}

TEST_F(AccessTest, DamagedHistoryFailsOnlyWhatNeedsIt) {
  fs::create_directories(lib_ / ".ulvane");
  // A plain file where the History folder belongs. The open must still succeed, because it doesn't
  // need to read the History here.
  std::ofstream(lib_ / ".ulvane/history") << "not a repository\n";
  // Writes that join the pending batch need no history; a window no slow machine outlasts keeps them joined.
  AccessOptions options = testing::fast_access_options();
  options.engine.batch_window = std::chrono::minutes(10);
  auto core = open_library(lib_, options);
  ASSERT_TRUE(core) << core.error().message;

  auto created = submit_call(**core, "idrel_create", Json{{"title", "Still works"}}, caller_new("Test bot"));
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->value("ok", false), true) << json_compact(*created);
  auto logged = submit_call(**core, "idrel_log", Json{{"idrel", "still-works"}, {"text", "written without history"}},
                            caller_new("Test bot"));
  ASSERT_TRUE(logged) << logged.error().message;
  EXPECT_EQ(logged->value("ok", false), true) << json_compact(*logged);

  // A write that cannot join the batch closes it and is answered: the closed batch waits for its commit,
  // which the damaged History fails later, and the write stays in the journal for the next open.
  ::testing::internal::CaptureStderr();
  // The other bot name is what keeps this write from joining the batch. Stderr is captured just to
  // keep the expected complaint out of the test output.
  auto other = submit_call(**core, "idrel_log", Json{{"idrel", "still-works"}, {"text", "by another bot"}},
                           caller_new("Other bot"));
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(other->value("ok", false), true) << json_compact(*other);

  // The first reader of the History says what is wrong with it.
  auto listed = submit_call(**core, "idrel_history", Json{{"idrel", "still-works"}}, caller_new("Test bot"));
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().message.starts_with("History error: ")) << listed.error().message;

  ::testing::internal::CaptureStderr();
  // A flush must commit the pending batches and so can't avoid the damaged History. Unlike the
  // write above, it reports the failure to its caller.
  Status flushed = submit_history_flush(**core);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().kind, ErrorKind::internal);
  EXPECT_TRUE(flushed.error().message.starts_with("History error: ")) << flushed.error().message;
  EXPECT_TRUE(flushed.error().message.ends_with(".")) << flushed.error().message;
  ::testing::internal::CaptureStderr();
  core->reset();  // the last flush fails the same way; the writes stay in the journal for the next open
  (void)::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace ulvane
