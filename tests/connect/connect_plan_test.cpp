/*
 * Runs connects against real files in a temporary profile, then inspects the places a connect
 * touches: the config file, the backups beside it and the log in the Library. A success must leave
 * the three in agreement, while a refusal must leave them as they were. A hook that runs before
 * the replace lets a test change the file in the middle of a connect. The last test calls the
 * safety check directly, on pairs of texts from before and after an edit.
 */
#include "connect/connect_plan.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "connect/backups.hpp"
#include "connect/config_file.hpp"
#include "connect/connect_log.hpp"
#include "connect_fixture.hpp"

namespace ulvane::connect {
namespace {

using testing_support::ProfileFixture;

// GoogleTest builds a new object for each test, so every test starts from its own empty profile
// and an unused log.
class ConnectApply : public ::testing::Test {
 protected:
  ProfileFixture f;
  fs::path claude() { return config_path(ToolId::claude_code, f.profile); }
  fs::path cursor() { return config_path(ToolId::cursor, f.profile); }
  // Target and hooks are taken from the fixture at each call, so a test can change f.hooks between
  // two connects.
  std::expected<ConnectOutcome, ConnectError> connect(ToolId tool) { return apply_connect(tool, f.profile, f.target, f.hooks); }
};

TEST_F(ConnectApply, CreatesAMissingFileOfAnInstalledTool) {
  // The tool's directory alone makes it count as installed; the config file itself is still
  // missing.
  fs::create_directories(f.profile.home / ".cursor");
  auto out = connect(ToolId::cursor);
  ASSERT_TRUE(out) << connect_error_message(out.error());
  EXPECT_TRUE(out->created && out->changed);
  EXPECT_EQ(out->pre_hash, "missing");
  EXPECT_FALSE(out->backup);
  const std::string exe = f.target.exe.string(), lib = f.target.library.string();
  // Comparing the whole text pins the two-space indent, the member order and the final newline.
  // The paths go in unescaped, which holds as long as the temporary directory's path needs no JSON
  // escapes.
  EXPECT_EQ(ProfileFixture::read(cursor()), "{\n  \"mcpServers\": {\n    \"ulvane\": {\n      \"command\": \"" + exe +
                                                "\",\n      \"args\": [\n        \"--library\",\n        \"" + lib +
                                                "\",\n        \"--bot\",\n        \"Cursor\"\n      ]\n    }\n  }\n}\n");
  const auto log = read_connect_log(f.target.library);
  ASSERT_EQ(log.size(), 1u);
  // A created file has no earlier content to save, so the record carries the key with null instead
  // of a path.
  EXPECT_EQ(log[0]["backup"], nullptr);
  EXPECT_EQ(log[0]["created"], true);
  EXPECT_EQ(log[0]["target"], "cursor");
  EXPECT_EQ(log[0]["pre_hash"], "missing");
  EXPECT_EQ(log[0]["post_hash"], out->post_hash);
}

TEST_F(ConnectApply, RefusesAToolThatIsNotInstalled) {
  auto out = connect(ToolId::cursor);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), ConnectError::not_installed(cursor()));
  // A directory left behind here would make the next connect take the tool for installed.
  EXPECT_FALSE(fs::exists(f.profile.home / ".cursor"));
  EXPECT_TRUE(read_connect_log(f.target.library).empty());
}

TEST_F(ConnectApply, SecondConnectChangesNothingAndClaudeCodeEntryOrder) {
  ProfileFixture::write(claude(), "{\"numStartups\": 3}");
  ASSERT_TRUE(connect(ToolId::claude_code));
  const std::string once = ProfileFixture::read(claude());
  // The offsets of the first matches give the member order: type before command, args before env.
  EXPECT_LT(once.find("\"type\""), once.find("\"command\""));
  EXPECT_LT(once.find("\"args\""), once.find("\"env\": {}"));
  auto again = connect(ToolId::claude_code);
  ASSERT_TRUE(again);
  // The entry is already as planned, so nothing is written, and the log and the backups keep the
  // one item each from the first connect.
  EXPECT_FALSE(again->changed);
  EXPECT_EQ(again->pre_hash, again->post_hash);
  EXPECT_EQ(ProfileFixture::read(claude()), once);
  EXPECT_EQ(read_connect_log(f.target.library).size(), 1u);
  EXPECT_EQ(list_backups(claude()).size(), 1u);
}

TEST_F(ConnectApply, BackupsKeepModeAndArePruned) {
  ProfileFixture::write(claude(), "{\"projects\": {}}");
  ::chmod(claude().c_str(), 0600);
  // Four older backups dated 1 to 4 January plus the one this connect makes in March give five.
  // Three are kept, so the two oldest go.
  for (int i = 1; i <= 4; ++i) {
    ProfileFixture::write(f.profile.home / (".claude.json.ulvane-backup-2026010" + std::to_string(i) + "-000000"), "x");
  }
  auto out = connect(ToolId::claude_code);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->removed_backups.size(), 2u);
  EXPECT_EQ(out->removed_backups[0].filename(), ".claude.json.ulvane-backup-20260101-000000");
  EXPECT_EQ(out->removed_backups[1].filename(), ".claude.json.ulvane-backup-20260102-000000");
  ASSERT_TRUE(out->backup);
  EXPECT_EQ(ProfileFixture::read(*out->backup), "{\"projects\": {}}");
  EXPECT_EQ(list_backups(claude()).size(), 3u);
  // Both files are compared over all permission bits, so one extra group or other bit fails the
  // test. The backup holds the user's old settings and must be as private as the file itself.
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(fs::status(claude()).permissions() & fs::perms::all, owner_only);
  EXPECT_EQ(fs::status(*out->backup).permissions() & fs::perms::all, owner_only);
  EXPECT_EQ(read_connect_log(f.target.library).at(0)["backup"], out->backup->string());
}

TEST_F(ConnectApply, WritesThroughALink) {
  const fs::path real = f.dir / "dotfiles" / "claude.json";
  ProfileFixture::write(real, "{}\n");
  fs::create_symlink(real, claude());
  ASSERT_TRUE(connect(ToolId::claude_code));
  // Renaming a new file over the link's path would turn the link into a plain file and leave its
  // target without the entry, so both are checked.
  EXPECT_TRUE(fs::is_symlink(claude()));
  EXPECT_NE(ProfileFixture::read(real).find("\"ulvane\""), std::string::npos);
}

TEST_F(ConnectApply, NeverOverwritesAFileThatChangedAfterItWasRead) {
  ProfileFixture::write(claude(), "{\"n\": 0}");
  int rewrites = 0;
  // Claude Code rewrites its file once between the plan and the write: the connect plans again.
  f.hooks.before_replace = [&](const fs::path& p) {
    // Writes on the first call only. The second plan then reads n as 1 and reaches the replace
    // undisturbed.
    if (rewrites++ == 0) ProfileFixture::write(p, "{\"n\": 1}");
  };
  auto out = connect(ToolId::claude_code);
  ASSERT_TRUE(out) << connect_error_message(out.error());
  const std::string now = ProfileFixture::read(claude());
  EXPECT_NE(now.find("\"n\": 1"), std::string::npos);
  EXPECT_NE(now.find("\"ulvane\""), std::string::npos);
  // A single backup with n as 1 shows that it was taken from the second read and that the
  // abandoned first attempt left none behind.
  ASSERT_EQ(list_backups(claude()).size(), 1u);
  EXPECT_EQ(ProfileFixture::read(list_backups(claude())[0]), "{\"n\": 1}");

  // One that never stops changing: nothing is written and no backup is left.
  fs::remove(list_backups(claude())[0]);
  ProfileFixture::write(claude(), "{\"n\": 0}");
  // Each call writes a higher number, so on every attempt the file differs from what was just
  // read, until the connect gives up.
  f.hooks.before_replace = [&](const fs::path& p) { ProfileFixture::write(p, "{\"n\": " + std::to_string(++rewrites) + "}"); };
  out = connect(ToolId::claude_code);
  ASSERT_FALSE(out);
  EXPECT_EQ(connect_error_message(out.error()),
            claude().string() + " kept changing while Ulvane edited it. Nothing was written. Try again.");
  EXPECT_EQ(ProfileFixture::read(claude()).find("ulvane"), std::string::npos);
  EXPECT_TRUE(list_backups(claude()).empty());
  // This one record belongs to the successful connect in the first half.
  EXPECT_EQ(read_connect_log(f.target.library).size(), 1u);
}

TEST_F(ConnectApply, RefusalsWriteNothing) {
  struct Case {
    std::string bytes, message;
  };
  const std::string file = claude().string();
  const Case cases[] = {
      {"[]", file + " can't be read safely: the file's top level isn't a JSON object. Nothing was written. Fix the file "
                    "or paste the snippet below by hand."},
      {"{\n\"a\": 1\n\"b\": 2}", file + " can't be read safely: the file isn't valid JSON (line 3: missing comma between "
                                        "members). Nothing was written. Fix the file or paste the snippet below by hand."},
      {"{\"a\": \"\xFF\"}", file + " can't be read safely: it isn't UTF-8 text. Nothing was written. Fix the file or "
                                   "paste the snippet below by hand."},
  };
  for (const Case& c : cases) {
    ProfileFixture::write(claude(), c.bytes);
    auto out = connect(ToolId::claude_code);
    ASSERT_FALSE(out);
    EXPECT_EQ(connect_error_message(out.error()), c.message);
    EXPECT_EQ(ProfileFixture::read(claude()), c.bytes);
    EXPECT_TRUE(list_backups(claude()).empty());
  }
  ServerTarget odd = f.target;
  // The byte 0xFF can't occur in UTF-8, while JSON strings are Unicode text, so this path has no
  // faithful form in the config or the log. It is only passed along here and not created on disk.
  odd.exe = f.dir / "bin\xFF" / "ulvane-mcp";
  ProfileFixture::write(claude(), "{}");
  auto out = apply_connect(ToolId::claude_code, f.profile, odd, f.hooks);
  ASSERT_FALSE(out);
  EXPECT_TRUE(connect_error_message(out.error()).ends_with("isn't UTF-8, so Ulvane can't write it into a config file "
                                                           "or the connect log. Nothing was written."));
  EXPECT_EQ(ProfileFixture::read(claude()), "{}");
  EXPECT_TRUE(read_connect_log(f.target.library).empty());
}

TEST(SafetyCheck, Reasons) {
  const Json entry = {{"command", "X"}};
  struct Case {
    std::string before, after;
    // Without a value, the check wants the entry to be absent from the result.
    std::optional<Json> expected;
    std::string error;  // empty: passes
  };
  // The ulvane entry is judged on its own and the remaining settings are compared as values. In
  // the first case, taking the entry out leaves an empty servers object, which counts as none and
  // so equals {}. In the third, 1 became 1.0, which is refused because the kind of number has to
  // stay the same too.
  const Case cases[] = {
      {"{\"mcpServers\": {\"ulvane\": {\"command\": \"X\"}}}", "{}", std::nullopt, ""},
      {"{\"a\": 1}", "{\"a\": 1, \"mcpServers\": {\"ulvane\": {\"command\": \"X\"}}}", entry, ""},
      {"{\"a\": 1}", "{\"a\": 1.0, \"mcpServers\": {\"ulvane\": {\"command\": \"X\"}}}", entry,
       "other settings would have changed"},
      {"{\"a\": 1}", "{\"a\": 1, \"mcpServers\": {\"ulvane\": {\"command\": \"Y\"}}}", entry,
       "the ulvane entry didn't come out as planned"},
      {"{}", "{\"mcpServers\": {\"ulvane\": 1}}", std::nullopt, "the ulvane entry didn't come out as planned"},
      {"{}", "{", std::nullopt, "result doesn't parse: line 1: unclosed object"},
      {"[]", "{}", std::nullopt, "top level isn't an object"},
      {"// c", "{}", std::nullopt, ""},
      {"{\"mcpServers\": 5}", "{\"mcpServers\": 5}", std::nullopt, ""},
      // A repeated key counts as its last member, as a JSON reader keeps it.
      {"{\"a\": 1, \"a\": 2}", "{\"a\": 2, \"mcpServers\": {\"ulvane\": {\"command\": \"X\"}}}", entry, ""},
      {"{\"a\": 1, \"a\": 2}", "{\"a\": 1, \"mcpServers\": {\"ulvane\": {\"command\": \"X\"}}}", entry,
       "other settings would have changed"},
      {"{}", "{\"mcpServers\": {\"ulvane\": 1, \"ulvane\": {\"command\": \"X\"}}}", entry, ""},
      // Other servers stay as they were; an empty servers object counts as none.
      {"{\"mcpServers\": {\"gh\": [1, 2]}}", "{\"mcpServers\": {\"ulvane\": {\"command\": \"X\"}, \"gh\": [1, 2]}}",
       entry, ""},
      {"{\"mcpServers\": {\"gh\": [1, 2]}}", "{\"mcpServers\": {\"ulvane\": {\"command\": \"X\"}, \"gh\": [2, 1]}}",
       entry, "other settings would have changed"},
      {"{\"mcpServers\": {}}", "{\"mcpServers\": {\"ulvane\": {\"command\": \"X\"}}}", entry, ""},
      {"{\"mcpServers\": 5}", "{\"mcpServers\": {\"ulvane\": {\"command\": \"X\"}}}", entry,
       "other settings would have changed"},
      // Objects are sets of members at every depth; arrays keep their order.
      {"{\"o\": {\"x\": 1, \"y\": {\"z\": null}}}", "{\"o\": {\"y\": {\"z\": null}, \"x\": 1}}", std::nullopt, ""},
      {"{\"o\": {\"x\": 1}}", "{\"o\": {\"x\": 1, \"w\": 0}}", std::nullopt, "other settings would have changed"},
      {"{\"o\": [{}]}", "{\"o\": [[]]}", std::nullopt, "other settings would have changed"},
  };
  for (const Case& c : cases) {
    auto r = safety_check(c.before, c.after, c.expected);
    // A pass is turned into an empty text, so one comparison covers both outcomes and also pins
    // the exact reason of a refusal.
    EXPECT_EQ(r ? std::string() : r.error().text, c.error) << c.before << " -> " << c.after;
  }
}

}  // namespace
}  // namespace ulvane::connect
