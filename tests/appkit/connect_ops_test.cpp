/*
 * Drives the connect commands by name through app_command, as a caller of the app would, and
 * checks both the JSON answers and the files they leave in a temporary home. One test walks a
 * single app through a chain of connects, previews and undos. Another starts real server programs
 * from the written entries and looks for the ping in the activity list. The last one swaps the
 * fixture profile for the one found through HOME and XDG_CONFIG_HOME.
 */
#include "appkit/connect_ops.hpp"

#include <gtest/gtest.h>

#include "appkit/app_command.hpp"
#include "appkit/app_core.hpp"
#include "appkit/app_fixture.hpp"
#include "connect/connect_error.hpp"
#include "support/pipe_fixtures.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;

// A profile in a fresh folder (Cursor and Claude Desktop installed, no file yet) and an app on a
// Library beside it whose server is the built ulvane-mcp.
struct ConnectSandbox {
  testing::PipeSandbox box;
  testing::TempDir home;
  // Built from home, so it must stay declared after it: members are initialised in declaration
  // order.
  connect::Profile profile{home.path(), home / ".config", false};
  ConnectSandbox() {
    fs::create_directories(home / ".cursor");
    fs::create_directories(home / ".config" / "Claude");
  }
  // An empty optional makes the app use the real profile from the environment; the overload below
  // passes the sandbox's own.
  std::shared_ptr<AppCore> app(std::optional<connect::Profile> fixture) const {
    return start_app_core(box.lib, testing::test_program("ulvane-mcp"), std::move(fixture), false,
                          testing::fast_app_options());
  }
  std::shared_ptr<AppCore> app() const { return app(profile); }
};

AppAnswer op(AppCore& core, std::string_view name, Json args) { return app_command(core, name, args); }

TEST(ConnectOps, ConnectPreviewUndoOnAFixtureProfile) {
  ConnectSandbox s;
  auto app = s.app();
  const fs::path cursor = s.home / ".cursor" / "mcp.json";
  const fs::path desktop = s.home / ".config" / "Claude" / "claude_desktop_config.json";

  struct Case {
    const char* step;
    std::string name;
    Json args;
    Json want;          // the answer's members checked (all of them when `whole`)
    std::string error;  // when it fails
    bool cursor_file, desktop_file;  // the files left afterwards
  };
  const std::string cursor_text = connect::path_text(cursor);
  const std::string after = "Cursor picks it up live (Settings > MCP shows it).";
  // The steps share one app and one home, so their order matters: the second connect finds the
  // file the first one made, and the last undo removes it. Inserting or moving a row changes what
  // the later rows see.
  const std::vector<Case> cases = {
      {"missing target", "connect", Json::object(), {}, "'target' is missing.", false, false},
      {"no one-click tool", "connect", {{"target", "code"}}, {}, "'code' is not a one-click tool (claude-code, cursor, claude-desktop).", false, false},
      {"preview on a missing file", "connect_preview", {{"target", "Cursor"}},
       {{"target", "cursor"}, {"file", cursor_text}, {"changes", true}}, "", false, false},
      {"undo before any connect", "connect_undo", {{"target", "cursor"}},
       {{"target", "cursor"}, {"mode", "Nothing"}, {"pre_hash", "missing"}, {"post_hash", "missing"}}, "", false, false},
      {"connect makes the file", "connect", {{"target", "Cursor"}},
       {{"target", "cursor"}, {"file", cursor_text}, {"changed", true}, {"created", true}, {"backup", nullptr}, {"after", after}},
       "", true, false},
      {"connect again changes nothing", "connect", {{"target", "cursor"}},
       {{"target", "cursor"}, {"changed", false}, {"created", false}, {"backup", nullptr}, {"after", after}}, "", true, false},
      {"preview of the entry in place", "connect_preview", {{"target", "cursor"}},
       {{"changes", false}, {"diff", ""}}, "", true, false},
      {"the test of a tool never connected", "connect_test", {{"target", "claude_desktop"}}, {},
       "Claude Desktop isn't connected yet; press Connect first.", true, false},
      {"undo of the file connect made", "connect_undo", {{"target", "cursor"}}, {{"target", "cursor"}, {"mode", "Restored"}},
       "", false, false},
      {"Claude Code not installed", "connect", {{"target", "cc"}}, {}, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    AppAnswer got = op(*app, c.name, c.args);
    // This row has no exact error text to compare, so its error is empty like that of a successful
    // row. It must be caught before the next branch, or it would fall through to the success
    // checks.
    if (c.step == std::string("Claude Code not installed")) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().find("Nothing was written"), std::string::npos) << got.error();
    } else if (!c.error.empty()) {
      ASSERT_FALSE(got) << got->dump();
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      // Compares just the members listed in the row; other members of the answer are not looked
      // at.
      for (const auto& [key, value] : c.want.items()) EXPECT_EQ((*got)[key], value) << key;
    }
    // Checked after failing steps too, which shows that a refused command or a preview leaves no
    // file behind.
    EXPECT_EQ(fs::exists(cursor), c.cursor_file);
    EXPECT_EQ(fs::exists(desktop), c.desktop_file);
  }
  // Claude Desktop still has no file here, so the diff's old side is labelled as missing.
  auto preview = op(*app, "connect_preview", Json{{"target", "claude-desktop"}});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_NE((*preview)["diff"].get<std::string>().find("(missing)"), std::string::npos);
  EXPECT_NE((*preview)["diff"].get<std::string>().find("(after connect)"), std::string::npos);
  EXPECT_TRUE(app_command(*app, "activity", Json::object())->at("events").empty());  // no test ran
}

TEST(ConnectOps, TheServerTestOfTheWrittenEntryPassesAndPings) {
  ConnectSandbox s;
  auto app = s.app();
  // Connecting as "desktop" and testing as "claude-desktop" shows that both spellings reach the
  // same tool.
  auto connected = op(*app, "connect", Json{{"target", "desktop"}});
  ASSERT_TRUE(connected) << connected.error();
  auto test = op(*app, "connect_test", Json{{"target", "claude-desktop"}});
  ASSERT_TRUE(test) << test.error();
  EXPECT_EQ((*test)["target"], "claude-desktop");
  EXPECT_EQ((*test)["pass"], true) << test->dump();
  EXPECT_EQ((*test)["tools"], 23);
  EXPECT_TRUE((*test)["ms"].is_number_unsigned());
  // A passing test publishes one ping event under the tool's display name, and its detail repeats
  // the tool count from the answer.
  const Json events = (*op(*app, "activity", Json::object()))["events"];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["bot"], "Claude Desktop");
  EXPECT_EQ(events[0]["kind"], "ping");
  EXPECT_EQ(events[0]["tool"], "connect_test");
  EXPECT_EQ(events[0]["detail"], "23 tools reachable");
  EXPECT_EQ(events[0]["idrel"], nullptr);

  // A server of 22 tools fails the test and publishes nothing.
  const Json entry{{"mcpServers",
                    {{"ulvane", {{"command", testing::test_program("fake_mcp_server")}, {"args", {"tools22"}}}}}}};
  // Written by hand in place of a connect, so that connect_test starts the fake server named in
  // Cursor's file.
  s.home.write(".cursor/mcp.json", json_compact(entry));
  auto failed = op(*app, "connect_test", Json{{"target", "cursor"}});
  // A server that answers with the wrong number of tools is still a successful command: the
  // verdict is in "pass", with a message beside it, not in the error.
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ((*failed)["pass"], false);
  EXPECT_EQ((*failed)["tools"], 22);
  EXPECT_FALSE((*failed)["message"].get<std::string>().empty());
  // Still the one event from the Claude Desktop test above.
  EXPECT_EQ((*op(*app, "activity", Json::object()))["events"].size(), 1u);
}

TEST(ConnectOps, TheRealProfileIsHomeAndXdgConfigHome) {
  ConnectSandbox s;
  {
    // Both variables are set before the app starts and outlast it, since locals are destroyed in
    // reverse order.
    testing::EnvGuard home("HOME", s.home.path().string());
    testing::EnvGuard config("XDG_CONFIG_HOME", (s.home / ".config").string());
    auto app = s.app(std::nullopt);
    // The string "true" is not the boolean true, so this counts as not asking: Claude Code's line
    // keeps its prompt to press Check and has no backups.
    auto status = op(*app, "connect_status", Json{{"check_claude", "true"}});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["profile"], "real");
    EXPECT_EQ((*status)["home"], s.home.path().string());
    EXPECT_EQ((*status)["tools"][0]["detail"], "Press Check to read its status.");
    EXPECT_FALSE((*status)["tools"][0].contains("backups"));
    auto checked = op(*app, "connect_status", Json{{"check_claude", true}});
    ASSERT_TRUE(checked);
    EXPECT_TRUE((*checked)["tools"][0].contains("backups"));
    auto connected = op(*app, "connect", Json{{"target", "cursor"}});
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_TRUE(fs::exists(s.home / ".cursor" / "mcp.json"));
  }
  testing::EnvGuard restored("HOME", "");
  ::unsetenv("HOME");
  // The app starts even without HOME; the error comes out when a command needs the profile.
  auto app = s.app(std::nullopt);
  for (const char* name : {"connect_status", "connect", "connect_preview", "connect_test", "connect_undo"}) {
    EXPECT_EQ(op(*app, name, Json{{"target", "cursor"}}), std::unexpected("HOME is not set")) << name;
  }
  // The target is read before the profile.
  EXPECT_EQ(op(*app, "connect", Json::object()), std::unexpected("'target' is missing."));
  // A fixture profile brings its own home, so it works while HOME is unset, and Claude Code's line
  // is read in full without check_claude.
  auto fixture = s.app();
  auto status = op(*fixture, "connect_status", Json::object());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["profile"], "fixture");
  EXPECT_TRUE((*status)["tools"][0].contains("backups"));
}

}  // namespace
}  // namespace ulvane
