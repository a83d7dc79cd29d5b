/*
 * Checks how the state of a tool's config file is turned into the status words and the detail
 * sentence shown to the user. Each case writes bytes into a temporary profile, asks for the status
 * and compares the texts, paths and flags. The matrix goes from no file through unreadable and
 * outdated entries to a matching one. The other tests cover duplicate keys, backups and a folder
 * standing where the file should be.
 */
#include "connect/tool_status.hpp"

#include <gtest/gtest.h>

#include "connect/connect_plan.hpp"
#include "connect_fixture.hpp"

namespace ulvane::connect {
namespace {

using testing_support::ProfileFixture;

TEST(ToolStatus, Matrix) {
  ProfileFixture f;
  const fs::path file = config_path(ToolId::claude_code, f.profile);
  const std::string path = file.string(), exe = f.target.exe.string(), lib = f.target.library.string();
  // The entry that matches the target exactly. It ends in four closing braces: env, the entry, the
  // section and the whole document. Cutting off the last 4 characters therefore stops just inside
  // the empty env, where later rows add a DEBUG variable and close all four again.
  const std::string good = "{\"mcpServers\": {\"ulvane\": {\"type\": \"stdio\", \"command\": \"" + exe +
                           "\", \"args\": [\"--library\", \"" + lib + "\", \"--bot\", \"Claude Code\"], \"env\": {}}}}";
  struct Case {
    std::optional<std::string> bytes;  // none: no file
    bool with_target;
    std::string state, detail;
  };
  // The row without a file has to come first, because nothing deletes the file between rows. A
  // command that is missing or not a string is reported as an empty path, and a folder counts as a
  // missing program just like a path that doesn't exist. With two "mcpServers" sections the last
  // one decides, so an entry in the first is not seen.
  const Case cases[] = {
      {std::nullopt, true, "Not installed", ""},
      {"{\"mcpServers\": {}}", true, "Detected", "not connected yet"},
      {"", true, "Detected", "not connected yet"},
      {"// nothing yet\n", true, "Detected", "not connected yet"},
      {"[1]", true, "Detected", "not connected yet"},
      {"{\"mcpServers\": {\"ulvane\": {\"command\": \"x\"}}, \"mcpServers\": {}}", true, "Detected", "not connected yet"},
      {"{\"a\": \xFF}", true, "Needs repair",
       "config can't be read safely: " + path +
           " can't be read safely: line 0: the file is not UTF-8 text. Nothing was written. Fix the file or paste the "
           "snippet below by hand."},
      {"{\n\n\"a\" 1}", true, "Needs repair",
       "config can't be read safely: " + path +
           " can't be read safely: line 3: expected ':' after key. Nothing was written. Fix the file or paste the "
           "snippet below by hand."},
      {"{\"mcpServers\": {\"ulvane\": {\"command\": 5}}}", true, "Needs repair", "entry points at a missing program: "},
      {"{\"mcpServers\": {\"ulvane\": {}}}", true, "Needs repair", "entry points at a missing program: "},
      {"{\"mcpServers\": {\"ulvane\": {\"command\": \"" + f.dir.path().string() + "\"}}}", true, "Needs repair",
       "entry points at a missing program: " + f.dir.path().string()},
      {"{\"mcpServers\": {\"ulvane\": {\"command\": \"/nope/ulvane-mcp\"}}}", true, "Needs repair",
       "entry points at a missing program: /nope/ulvane-mcp"},
      {good, true, "Configured", "Start a new Claude Code session (or run /mcp) to pick it up."},
      {good.substr(0, good.size() - 4) + "\"DEBUG\": \"1\"}}}}", true, "Needs repair",
       "entry differs from what connect would write (edited, or another exe/library)"},
      {good.substr(0, good.size() - 4) + "\"DEBUG\": \"1\"}}}}", false, "Configured",
       "Start a new Claude Code session (or run /mcp) to pick it up."},
  };
  for (const Case& c : cases) {
    if (c.bytes) ProfileFixture::write(file, *c.bytes);
    // Without a target there is nothing to compare the entry with, so the edited entry that "Needs
    // repair" with one counts as "Configured" here. Its program must still exist.
    const ToolStatus s = tool_status(ToolId::claude_code, f.profile,
                                     c.with_target ? std::optional<ServerTarget>(f.target) : std::nullopt);
    EXPECT_EQ(s.state, c.state) << c.bytes.value_or("<none>");
    EXPECT_EQ(s.detail, c.detail) << c.bytes.value_or("<none>");
    EXPECT_EQ(s.file, file);
    EXPECT_EQ(s.file_exists, c.bytes.has_value());
    EXPECT_EQ(s.installed, c.bytes.has_value());
  }
}

TEST(ToolStatus, EntryLookupAndReadErrors) {
  ProfileFixture f;
  const fs::path file = config_path(ToolId::cursor, f.profile);
  // Of two equal keys the last wins, and its value is handed back as it is, even though an array
  // can't be a server entry.
  ProfileFixture::write(file, "{\"mcpServers\": {\"ulvane\": 1, \"ulvane\": [2]}}");
  EXPECT_EQ(read_entry(ToolId::cursor, f.profile).value(), Json::array({2}));
  auto status = tool_status(ToolId::cursor, f.profile);
  EXPECT_EQ(status.entry, Json::array({2}));
  // A backup lies beside the config and bears its full name plus a suffix and a time stamp, which
  // is how it is matched to this file.
  ProfileFixture::write(f.profile.home / ".cursor" / "mcp.json.ulvane-backup-20260302-140307", "{}");
  EXPECT_EQ(tool_status(ToolId::cursor, f.profile).backups,
            std::vector<fs::path>{f.profile.home / ".cursor" / "mcp.json.ulvane-backup-20260302-140307"});
}

TEST(ToolStatus, UninstalledToolWithAFolderAsItsFile) {
  ProfileFixture f;
  const fs::path file = config_path(ToolId::claude_code, f.profile);
  // Creates a folder at the config file's own path, so that reading it fails although the path
  // exists.
  fs::create_directories(file);
  const ToolStatus s = tool_status(ToolId::claude_code, f.profile, f.target);
  EXPECT_EQ(s.state, "Not installed");
  EXPECT_EQ(s.detail, "");
  EXPECT_FALSE(s.file_exists);
  // The failed read is kept in a field of its own while the state stays "Not installed" and the
  // detail empty. The assertion guards the dereference on the next line.
  ASSERT_TRUE(s.read_error);
  EXPECT_TRUE(s.read_error->starts_with("Disk error: ")) << *s.read_error;
}

}  // namespace
}  // namespace ulvane::connect
