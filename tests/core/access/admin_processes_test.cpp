// Administration commands across processes on one Library: two forwarding processes changing
// settings at once, and a process that cannot reach the holder's pipe, which may read but not write.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/access/backend.hpp"
#include "core/access/core.hpp"
#include "core/base/json_text.hpp"
#include "platform/library_lock.hpp"
#include "support/access_child.hpp"
#include "support/fs_temp_dir.hpp"
#include "support/pipe_fixtures.hpp"
#include "support/test_timings.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// Issues administration commands through Backend objects and child processes that share one
// Library. The fixture starts forwarding children on the same Library and pipe directory, reads
// their replies as JSON lines, and can snapshot the Library's files. In the first test an
// in-process Backend holds the Library while two children send bursts of settings; their replies
// and the final settings file are then compared. In the second, a Backend prepares data and
// releases the Library, the test takes the lock itself, and a new Backend must refuse writes,
// answer reads and leave the snapshot unchanged.
class AdminProcesses : public ::testing::Test, protected testing::PipeSandbox {
 protected:
  Caller app = caller_new("Ulvane app");

  // The child receives the fixture's pipe directory through its environment, so it and the
  // in-process holder meet on the same socket.
  std::unique_ptr<ChildProcess> forwarder() {
    return std::make_unique<ChildProcess>(std::vector<std::string>{testing::test_program("library_holder"), lib.string()},
                                          std::vector<std::string>{"ULVANE_PIPE_DIR=" + pipe_dir.string()});
  }
  // A missing line is recorded as a failure and then parsed as "null", so the caller gets a JSON
  // null instead of reading an empty optional.
  static Json answer(ChildProcess& p) {
    auto out = p.read_line(60s);
    EXPECT_TRUE(out);
    auto v = parse_json(out.value_or("null"));
    EXPECT_TRUE(v) << out.value_or("");
    return v ? *v : Json(nullptr);
  }
  // Every file under the Library but the stores, which a read may touch, with its bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(lib); it != fs::recursive_directory_iterator(); ++it) {
      // Skipping the entry is not enough: without disable_recursion_pending the iterator would
      // still descend into the directory on its next step.
      if (it->path().filename() == "history") {
        it.disable_recursion_pending();
        continue;
      }
      const std::string rel = fs::relative(it->path(), lib).generic_string();
      // The two databases are matched by prefix, which also covers side files such as
      // index.db-wal; the lock is matched by its whole name.
      if (it->is_regular_file() && !rel.starts_with(".ulvane/index.db") && !rel.starts_with(".ulvane/undo.db") &&
          rel != ".ulvane/lock") {
        out[rel] = testing::read_file_bytes(it->path());
      }
    }
    return out;
  }
};

TEST_F(AdminProcesses, TwoForwardersSettingDifferentKeysKeepBoth) {
  // The holder has to exist before the children start, so that they find the Library taken and
  // forward to it.
  Backend holder(lib, "ulvane-test", testing::fast_access_options());
  // A third key that neither burst sets. A write based on a stale copy of the settings could drop
  // it, so each reply and the final file are checked for it.
  ASSERT_TRUE(holder.route_admin("set_settings", Json{{"mini_on_top", true}}, app));
  auto a = forwarder();
  auto b = forwarder();
  // Both children must report forwarding before the bursts, or the test would not be exercising
  // the pipe.
  for (ChildProcess* p : {a.get(), b.get()}) {
    p->write_line("mode");
    EXPECT_EQ(answer(*p)["mode"], "forwarding");
  }
  // Both commands are sent before either answer is read, which lets the bursts overlap.
  a->write_line(R"(admin-burst 12 set_settings {"theme":"t%"})");
  b->write_line(R"(admin-burst 12 set_settings {"quality":"q%"})");
  std::set<std::string> themes, qualities;
  // Each child is checked for its own key only, because how far the other burst has got when a
  // reply is made is not fixed.
  for (auto [p, key, seen] : {std::tuple{a.get(), "theme", &themes}, std::tuple{b.get(), "quality", &qualities}}) {
    const Json replies = answer(*p);
    ASSERT_TRUE(replies.is_array());
    for (const Json& r : replies) {
      ASSERT_EQ(r.value("ok", false), true) << json_compact(r);
      EXPECT_EQ(r["settings"]["mini_on_top"], true);
      seen->insert(r["settings"][key].get<std::string>());
    }
  }
  // Twelve writes must show twelve distinct values. If a reply showed an earlier value of its own
  // key, the set would come out smaller.
  EXPECT_EQ(themes.size(), 12u);
  EXPECT_EQ(qualities.size(), 12u);
  auto stored = parse_json(testing::read_file_bytes(lib / ".ulvane/settings.json"));
  ASSERT_TRUE(stored);
  // The stored value has to be one that a reply reported. Finding both keys in the file shows that
  // neither child's writes erased the other's.
  EXPECT_TRUE(themes.contains((*stored)["theme"].get<std::string>()));
  EXPECT_TRUE(qualities.contains((*stored)["quality"].get<std::string>()));
  EXPECT_EQ((*stored)["mini_on_top"], true);
  for (ChildProcess* p : {a.get(), b.get()}) {
    p->write_line("quit");
    EXPECT_EQ(answer(*p)["bye"], true);
  }
}

TEST_F(AdminProcesses, AProcessThatCannotReachTheHolderOnlyReads) {
  // Filled in while the first Backend can write, and used after it is gone to build commands that
  // name real items.
  std::string id, undo_id, rule_id;
  {
    Backend first(lib, "ulvane-test", testing::fast_access_options());
    auto created = first.route_call("idrel_create", Json{{"title", "Site"}}, caller_new("Bot"));
    ASSERT_TRUE(created);
    id = (*created)["idrel"];
    auto noted = first.route_call("idrel_note", Json{{"idrel", id}, {"text", "Always run the linter first"}},
                                  caller_new("Bot"));
    ASSERT_TRUE(noted);
    undo_id = (*noted)["undo_id"];
    auto inbox = first.route_admin("inbox", Json{{"idrel", id}}, app);
    ASSERT_TRUE(inbox);
    for (const Json& item : (*inbox)["items"]) {
      // The note's text yields an inbox item of kind "rule". Its id goes into the refused
      // rules_review below, and the item is the one rule that "pending" must still count.
      if (item["kind"] == "rule") rule_id = item["id"];
    }
    ASSERT_FALSE(rule_id.empty()) << json_compact(*inbox);
    ASSERT_TRUE(first.route_admin("set_style", Json{{"style", "gold"}}, app));
    // The Library must be released before the test tries the lock below, or the attempt would not
    // come back as taken.
    first.release();
  }
  // The lock is held by a process that serves no pipe.
  platform::LockFile lock;
  // Both lock calls return an error value, so false means success; whether the lock was obtained
  // is reported separately in attempt.
  ASSERT_FALSE(platform::open_lock_file((lib / ".ulvane" / "lock").string(), lock));
  platform::LockAttempt attempt;
  ASSERT_FALSE(platform::try_lock(lock, attempt));
  ASSERT_EQ(attempt, platform::LockAttempt::taken);
  // Taken after the setup and before the reader is built, so a file written by the reader's
  // construction would show up as well.
  const auto before = files();

  Backend reader(lib, "ulvane-test", testing::fast_access_options());
  const CoreError locked = CoreError::locked(std::string(kReadOnlyText));
  struct Write {
    const char* name;
    Json args;
    CoreError error;
  };
  // The unknown setting is the one row with another error: set_settings checks its members before
  // it refuses for the lock.
  const Write writes[] = {
      {"save_file", Json{{"idrel", id}, {"path", "x.md"}, {"content", "x"}, {"base_hash", "new"}}, locked},
      {"undo", Json{{"undo_id", undo_id}}, locked},
      {"rules_review", Json{{"idrel", id}, {"approve", {rule_id}}}, locked},
      {"set_style", Json{{"style", "glass"}, {"idrel", id}}, locked},
      {"set_settings", Json{{"theme", "dark"}}, locked},
      {"set_settings", Json{{"volume", 1}}, CoreError::invalid("Unknown setting 'volume'.")},
      {"set_compress_settings", Json{{"older_than_days", 0}}, locked},
      {"compress_discard", Json{{"idrel", id}}, locked},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.name);
    auto r = reader.route_admin(w.name, w.args, app);
    ASSERT_FALSE(r) << json_compact(*r);
    EXPECT_EQ(r.error(), w.error);
  }
  EXPECT_EQ(reader.mode_status().mode, "read-only");

  auto mode = reader.route_admin("mode", Json::object(), app);
  ASSERT_TRUE(mode);
  EXPECT_EQ((*mode)["read_only"], true);
  auto styles = reader.route_admin("styles", Json::object(), app);
  ASSERT_TRUE(styles);
  // Still the style set by the first Backend, so the refused "glass" left no trace in what the
  // reader answers.
  EXPECT_EQ(*styles, (Json{{"default", "gold"}}));
  auto settings = reader.route_admin("settings", Json::object(), app);
  ASSERT_TRUE(settings);
  // No setting was ever stored, and the refused theme must not appear here either.
  EXPECT_EQ(*settings, Json::object());
  auto listed = reader.route_admin("files", Json{{"idrel", id}}, app);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["files"][0]["path"], "decisions.md") << json_compact(*listed);
  auto inbox = reader.route_admin("inbox", Json{{"idrel", id}}, app);
  ASSERT_TRUE(inbox);
  EXPECT_EQ((*inbox)["idrel"], id);
  auto tick = reader.route_admin("compress_auto_tick", Json::object(), app);
  ASSERT_TRUE(tick);
  EXPECT_EQ(*tick, (Json{{"ok", true}, {"ran", false}, {"reason", "off"}}));
  auto pending = reader.route_admin("pending", Json::object(), app);
  ASSERT_TRUE(pending);
  EXPECT_EQ((*pending)["idrels"][id]["rules"], 1) << json_compact(*pending);
  // The reader is released before the comparison, so that anything written on the way out would be
  // caught too.
  reader.release();
  EXPECT_EQ(files(), before);
}

}  // namespace
}  // namespace ulvane
