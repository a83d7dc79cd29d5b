/*
 * Checks how AI tools are recognised by name, where their config files are expected and whether
 * they count as installed. The path and detection tests work on a made-up profile, a pair of home
 * and appdata folders, and add files or folders to it to change what is found. The environment
 * test instead changes variables of the whole process, so it has to put them back when it is done.
 */
#include "connect/ai_tools.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "connect_fixture.hpp"

namespace ulvane::connect {
namespace {

using testing_support::ProfileFixture;

TEST(AiTools, ParseToolId) {
  struct Case {
    std::string text;
    std::optional<ToolId> want;
  };
  // Case, blanks, hyphens and underscores make no difference, so "Claude_Desktop" and "DESKTOP"
  // both match. What is left must equal a known name in full: "claude-d" is not taken as the start
  // of a longer one.
  const Case cases[] = {
      {"Claude-Code", ToolId::claude_code}, {"claude code", ToolId::claude_code}, {"CC", ToolId::claude_code},
      {"claude", ToolId::claude_code},      {"Claude_Desktop", ToolId::claude_desktop},
      {"DESKTOP", ToolId::claude_desktop},  {"cursor ", ToolId::cursor},
      {"\xE2\x84\xAA" "ursor", std::nullopt},  // KELVIN SIGN lowers to k, not c
      {"CURSOR\xC3\xA9", ToolId::cursor},      // an accented letter is dropped
      {"code", std::nullopt},               {"claude-d", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_tool_id(c.text), c.want) << c.text;
}

TEST(AiTools, ProfileFromEnvironment) {
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied into strings because the setenv calls below may invalidate the pointers getenv
  // returned.
  const std::string saved_home = home ? home : "", saved_xdg = xdg ? xdg : "";
  ::setenv("HOME", "/home/ada", 1);
  ::setenv("XDG_CONFIG_HOME", "/srv/conf", 1);
  auto p = profile_from_env();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->home, "/home/ada");
  EXPECT_EQ(p->appdata, "/srv/conf");
  EXPECT_TRUE(p->real);
  ::setenv("XDG_CONFIG_HOME", "relative/conf", 1);
  // The XDG rules call for an absolute path, so a relative one is ignored and the default under
  // HOME is used, just as when the variable is unset.
  EXPECT_EQ(profile_from_env()->appdata, "/home/ada/.config");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(profile_from_env()->appdata, "/home/ada/.config");
  ::unsetenv("HOME");
  EXPECT_EQ(profile_from_env().error(), "HOME is not set");
  // Both variables are unset by now, so one that was absent at the start simply stays absent.
  if (home) ::setenv("HOME", saved_home.c_str(), 1);
  if (xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
}

TEST(AiTools, ConfigPathsAndInstalled) {
  ProfileFixture f;
  const Profile& p = f.profile;
  EXPECT_EQ(config_path(ToolId::claude_code, p), p.home / ".claude.json");
  EXPECT_EQ(config_path(ToolId::cursor, p), p.home / ".cursor" / "mcp.json");
  EXPECT_EQ(config_path(ToolId::claude_desktop, p), p.appdata / "Claude" / "claude_desktop_config.json");
  for (ToolId t : kAllTools) EXPECT_FALSE(tool_installed(t, p));
  fs::create_directories(p.home / ".claude.json");  // a folder is not the file
  EXPECT_FALSE(tool_installed(ToolId::claude_code, p));
  // The folder has to go first, since a file of the same name couldn't be written over it.
  fs::remove(p.home / ".claude.json");
  ProfileFixture::write(p.home / ".claude.json", "{}");
  EXPECT_TRUE(tool_installed(ToolId::claude_code, p));
  // Here the folder alone is enough, without mcp.json in it. The tool above keeps its file
  // directly in home, so it needs the file itself.
  fs::create_directories(p.home / ".cursor");
  EXPECT_TRUE(tool_installed(ToolId::cursor, p));
}

TEST(AiTools, ClaudeDesktopFolder) {
  // The Store build keeps its folder under <parent of appdata>/Local/Claude-Data.
  struct Case {
    std::vector<std::pair<std::string, bool>> entries;  // name, holds the config (a plain file when name starts "file:")
    bool appdata_claude_file;
    std::string want;  // a Claude-Data entry, or "default"
  };
  // Folders whose names start with "claude_" in either case are candidates. A single one is taken
  // with or without a config; of several, the one that holds a config is taken, and if two or none
  // do, the default is used. Plain files don't count, so "file:claude_x" leaves "claude_y" as the
  // single candidate.
  const Case cases[] = {
      {{{"Claude_a1", false}}, false, "Claude_a1"},
      {{{"claude_a1", true}, {"claude_b2", true}}, false, "default"},
      {{{"claude_a1", true}, {"claude_b2", false}}, false, "claude_a1"},
      {{{"claude_a1", false}, {"claude_b2", false}}, false, "default"},
      {{{"file:claude_x", false}}, false, "default"},
      {{{"file:claude_x", false}, {"claude_y", false}}, false, "claude_y"},
      {{{"claud_", false}}, false, "default"},
      {{{"claude_a1", false}}, true, "claude_a1"},
      {{}, false, "default"},
  };
  for (const Case& c : cases) {
    // A fresh profile for each row, as folders left from an earlier one would count as candidates.
    ProfileFixture f;
    const fs::path data = f.profile.appdata.parent_path() / "Local" / "Claude-Data";
    fs::create_directories(data);
    for (const auto& [name, holds] : c.entries) {
      if (name.starts_with("file:")) {
        ProfileFixture::write(data / name.substr(5), "x");
        continue;
      }
      fs::create_directories(data / name);
      if (holds) ProfileFixture::write(data / name / "claude_desktop_config.json", "{}");
    }
    if (c.appdata_claude_file) ProfileFixture::write(f.profile.appdata / "Claude", "not a folder");
    const fs::path want = c.want == "default" ? f.profile.appdata / "Claude" : data / c.want;
    EXPECT_EQ(claude_desktop_dir(f.profile), want) << c.want;
  }
  // A real folder at the default place wins even over a single candidate, whereas the plain file
  // of that name in the rows above did not.
  ProfileFixture f;
  fs::create_directories(f.profile.appdata / "Claude");
  fs::create_directories(f.profile.appdata.parent_path() / "Local" / "Claude-Data" / "claude_z");
  EXPECT_EQ(claude_desktop_dir(f.profile), f.profile.appdata / "Claude");
}

TEST(AiTools, DetectionList) {
  ProfileFixture f;
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"Claude Code", "one-click: ulvane connect claude-code"},
      {"Cursor", "one-click: ulvane connect cursor"},
      {"Claude Desktop", "one-click: ulvane connect claude-desktop"},
      {"ChatGPT desktop + Codex", "copy-paste: ulvane snippet codex"},
      {"VS Code / Copilot", "copy-paste: ulvane snippet vscode"},
      {"Windsurf", "copy-paste: ulvane snippet windsurf"},
      {"Gemini CLI", "copy-paste: ulvane snippet gemini"},
      {"Grok Bot", "runs in the cloud: ulvane snippet grok"},
  };
  auto list = detect_tools(f.profile);
  ASSERT_EQ(list.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(list[i].name, lines[i].first);
    EXPECT_EQ(list[i].hint, lines[i].second);
    EXPECT_FALSE(list[i].detected);
  }
  fs::create_directories(f.profile.appdata / "devin");
  fs::create_directories(f.profile.home / ".gemini");
  fs::create_directories(f.profile.appdata / "Code" / "User");
  fs::create_directories(f.profile.appdata / "Claude");
  list = detect_tools(f.profile);
  // In the order of lines: the four folders just made turn on the third, fifth, sixth and seventh
  // entries. The last one runs in the cloud and stays undetected.
  const bool want[] = {false, false, true, false, true, true, true, false};
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(list[i].detected, want[i]) << list[i].name;
}

}  // namespace
}  // namespace ulvane::connect
