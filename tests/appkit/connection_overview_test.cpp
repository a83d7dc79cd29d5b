/*
 * Checks the list of tools that the app shows for connecting, along with the helpers that parse a
 * target, make setup ids and find the profile. Each list test lays out files in a temporary home,
 * starts an app on it and picks lines out of the JSON by id. The main rule tested is when Claude
 * Code's file is read: on the real profile only if the caller asks, on a fixture profile in either
 * case.
 */
#include "appkit/connection_overview.hpp"

#include <gtest/gtest.h>

#include "appkit/app_core.hpp"
#include "support/pipe_fixtures.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;

// HOME and XDG_CONFIG_HOME of a fresh folder, with Claude Code connected to this app's target.
struct ProfileHome {
  // Must stay the first member: the guards and paths below are initialised from it, and it is
  // destroyed after them, so the variables stop pointing at the folder before it goes.
  testing::TempDir home;
  testing::EnvGuard home_env{"HOME", home.path().string()};
  testing::EnvGuard config_env{"XDG_CONFIG_HOME", (home / ".config").string()};
  fs::path exe = home.write("bin/ulvane-mcp", "#!/bin/sh\n");
  fs::path lib = home / "Documents/Ulvane";

  // The entry names the same exe and lib that app() hands to the core, so the tool is connected to
  // this very app. The dated file beside it is what the tests count as one backup.
  void connect_claude_code() const {
    const Json entry{{"mcpServers",
                      {{"ulvane",
                        {{"type", "stdio"},
                         {"command", exe.string()},
                         {"args", {"--library", lib.string(), "--bot", "Claude Code"}},
                         {"env", Json::object()}}}}}};
    home.write(".claude.json", json_compact(entry));
    home.write(".claude.json.ulvane-backup-20261201-101500", "{}");
  }
  std::shared_ptr<AppCore> app(std::optional<connect::Profile> fixture = std::nullopt) const {
    return start_app_core(lib, exe, std::move(fixture), false);
  }
};

// Returns a reference into the list, so the caller must keep the list in a named variable while
// using the line. An unknown id gives a static null value, which stays valid after the return.
const Json& line_of(const Json& list, std::string_view id) {
  for (const Json& l : list["tools"]) {
    if (l["id"] == id) return l;
  }
  static const Json none;
  return none;
}

TEST(ConnectionOverview, ClaudeCodeOnTheRealProfileIsReadOnlyWhenAsked) {
  ProfileHome p;
  p.connect_claude_code();
  auto core = p.app();
  auto quick = connect_tool_list(*core, false);
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_EQ((*quick)["profile"], "real");
  EXPECT_EQ((*quick)["home"], p.home.path().string());
  // Comparing the whole object also proves that no other member, such as backups, is present when
  // the file wasn't read.
  EXPECT_EQ(line_of(*quick, "claude-code"),
            (Json{{"id", "claude-code"},
                  {"name", "Claude Code"},
                  {"kind", "one-click"},
                  {"installed", true},
                  {"state", "Detected"},
                  {"detail", "Press Check to read its status."},
                  {"file", (p.home / ".claude.json").string()}}));

  // The same app and files, now with the check: the state moves from Detected to Configured and
  // the backup is counted.
  auto checked = connect_tool_list(*core, true);
  ASSERT_TRUE(checked);
  const Json& cc = line_of(*checked, "claude-code");
  EXPECT_EQ(cc["state"], "Configured");
  EXPECT_EQ(cc["detail"], "Start a new Claude Code session (or run /mcp) to pick it up.");
  EXPECT_EQ(cc["backups"], 1);
  EXPECT_EQ(line_of(*checked, "cursor")["state"], "Not installed");
  EXPECT_EQ(line_of(*checked, "cursor")["backups"], 0);
}

TEST(ConnectionOverview, AFolderInPlaceOfTheFileIsNeverReadUnlessAsked) {
  ProfileHome p;
  // Something exists at the path but it isn't a file, so the tool doesn't count as installed. The
  // detail is still the unread one, not a read error.
  fs::create_directories(p.home / ".claude.json");
  auto core = p.app();
  const Json quick = connect_tool_list(*core, false).value();
  EXPECT_EQ(line_of(quick, "claude-code")["detail"], "Press Check to read its status.");
  EXPECT_EQ(line_of(quick, "claude-code")["state"], "Not installed");
  EXPECT_FALSE(line_of(quick, "claude-code").contains("backups"));
}

TEST(ConnectionOverview, AFixtureProfileIsAlwaysRead) {
  ProfileHome p;
  p.connect_claude_code();
  auto core = p.app(connect::Profile{p.home.path(), p.home / ".config", false});
  // The flag makes no difference on a fixture profile; both rounds must give the full reading.
  for (bool check : {false, true}) {
    const Json list = connect_tool_list(*core, check).value();
    EXPECT_EQ(list["profile"], "fixture");
    EXPECT_EQ(line_of(list, "claude-code")["state"], "Configured");
    EXPECT_EQ(line_of(list, "claude-code")["backups"], 1);
  }
}

// A file that can't be read safely sends the user to a snippet "below": the line carries it, naming this
// app's program; a readable file's line carries none.
TEST(ConnectionOverview, AnUnreadableFileCarriesItsSnippet) {
  ProfileHome p;
  p.connect_claude_code();
  // The comma between the two members is missing, so the text doesn't parse as JSON.
  p.home.write(".cursor/mcp.json", "{\n\"a\": 1\n\"b\": 2}");
  auto core = p.app(connect::Profile{p.home.path(), p.home / ".config", false});
  const Json list = connect_tool_list(*core, false).value();
  const Json& cursor = line_of(list, "cursor");
  EXPECT_TRUE(cursor["detail"].get<std::string>().ends_with("paste the snippet below by hand.")) << cursor["detail"];
  ASSERT_TRUE(cursor.contains("snippet"));
  // The snippet must hold this app's own program path, so that pasting it by hand connects to the
  // same server.
  const std::string snippet = cursor["snippet"];
  EXPECT_NE(snippet.find("\"mcpServers\""), std::string::npos) << snippet;
  EXPECT_NE(snippet.find(p.exe.string()), std::string::npos) << snippet;
  EXPECT_FALSE(line_of(list, "claude-code").contains("snippet"));
  EXPECT_FALSE(line_of(list, "claude-desktop").contains("snippet"));
}

TEST(ConnectionOverview, EightLinesInOrder) {
  ProfileHome p;
  // This folder alone turns the ChatGPT and Codex line to Detected; the other setup-prompt tools
  // have nothing in this home and stay Not found.
  fs::create_directories(p.home / ".codex");
  auto core = p.app();
  const Json list = connect_tool_list(*core, false).value();
  ASSERT_EQ(list["tools"].size(), 8u);
  const std::vector<std::vector<std::string>> want = {
      {"claude-code", "Claude Code", "one-click"},
      {"cursor", "Cursor", "one-click"},
      {"claude-desktop", "Claude Desktop", "one-click"},
      {"chatgpt-desktop---codex", "ChatGPT desktop + Codex", "setup-prompt", "Detected", "copy-paste: ulvane snippet codex"},
      {"vs-code---copilot", "VS Code / Copilot", "setup-prompt", "Not found", "copy-paste: ulvane snippet vscode"},
      {"windsurf", "Windsurf", "setup-prompt", "Not found", "copy-paste: ulvane snippet windsurf"},
      {"gemini-cli", "Gemini CLI", "setup-prompt", "Not found", "copy-paste: ulvane snippet gemini"},
      {"grok-bot", "Grok Bot", "setup-prompt", "Not found", "runs in the cloud: ulvane snippet grok"},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Json& l = list["tools"][i];
    EXPECT_EQ(l["id"], want[i][0]);
    EXPECT_EQ(l["name"], want[i][1]);
    EXPECT_EQ(l["kind"], want[i][2]);
    // The one-click rows list three columns because their state is covered by the tests above; the
    // setup-prompt rows also give state and detail.
    if (want[i].size() > 3) {
      EXPECT_EQ(l["state"], want[i][3]);
      EXPECT_EQ(l["detail"], want[i][4]);
      EXPECT_EQ(l["installed"], want[i][3] == "Detected");
      // Exactly id, name, kind, state, detail and installed: a setup-prompt line carries no file,
      // backups or snippet.
      EXPECT_EQ(l.size(), 6u);
    }
  }
}

TEST(ConnectionOverview, TargetTool) {
  struct Case {
    Json args;
    // Holds the tool when the target is accepted, or the exact error text when it isn't.
    std::variant<connect::ToolId, std::string> want;
  };
  // Case and spaces don't matter for a known tool, so "Claude Desktop" gives claude_desktop. A
  // refused name is quoted just as it was given, with its space and mark. A number, an absent key
  // and arguments that aren't an object all read as missing.
  const std::vector<Case> cases = {
      {{{"target", "Claude Desktop"}}, connect::ToolId::claude_desktop},
      {{{"target", "CURSOR"}}, connect::ToolId::cursor},
      {{{"target", "claude-code"}}, connect::ToolId::claude_code},
      {{{"target", "codex"}}, std::string("'codex' is not a one-click tool (claude-code, cursor, claude-desktop).")},
      {{{"target", " Codex!"}}, std::string("' Codex!' is not a one-click tool (claude-code, cursor, claude-desktop).")},
      {{{"target", 5}}, std::string("'target' is missing.")},
      {Json::object(), std::string("'target' is missing.")},
      {Json::array(), std::string("'target' is missing.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto got = target_tool(c.args);
    if (std::holds_alternative<connect::ToolId>(c.want)) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, std::get<connect::ToolId>(c.want));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), std::get<std::string>(c.want));
    }
  }
}

TEST(ConnectionOverview, SetupIdsLowerCaseEveryCharacter) {
  // Each character that isn't kept becomes its own dash, with no merging: the space, plus and
  // space before "Codex" give three.
  EXPECT_EQ(setup_tool_id("ChatGPT desktop + Codex"), "chatgpt-desktop---codex");
  // Letters outside ASCII are kept and lower-cased as whole characters, not byte by byte: É
  // becomes é, while the space and slash become two dashes.
  EXPECT_EQ(setup_tool_id("\xC3\x89T\xC3\x89 /X"), "\xC3\xA9t\xC3\xA9--x");
  EXPECT_EQ(setup_tool_id("\xC4\xB0"), "i\xCC\x87");  // İ lower-cases to i and a combining dot
}

TEST(ConnectionOverview, WithoutHomeTheProfileErrorPassesOn) {
  // The optional tells an unset HOME from an empty one, so that only a value that was there is put
  // back.
  std::optional<std::string> saved;
  if (const char* h = std::getenv("HOME")) saved = h;
  ::unsetenv("HOME");
  auto core = start_app_core("/srv/lib", "/x", std::nullopt, false);
  auto list = connect_tool_list(*core, true);
  auto profile = app_profile(*core);
  // HOME is restored before the first assertion, because a failed ASSERT returns at once and would
  // leave it unset for later tests in this process.
  if (saved) ::setenv("HOME", saved->c_str(), 1);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "HOME is not set");
  EXPECT_FALSE(profile);
  // A given fixture profile comes back from app_profile as it was passed, and the server target is
  // the exe and library the core was started with.
  auto fixture = start_app_core("/srv/lib", "/x", connect::Profile{"/h", "/a", false}, true);
  EXPECT_EQ(app_profile(*fixture)->home, "/h");
  EXPECT_EQ(app_server_target(*fixture).exe, "/x");
  EXPECT_EQ(app_server_target(*fixture).library, "/srv/lib");
}

}  // namespace
}  // namespace ulvane
