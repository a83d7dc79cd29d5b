/*
 * Checks the reading and writing of config files, the hashing and comparing that go with them, and
 * the wording of connect errors. Reading tells three outcomes apart: no file, a file with text
 * that may be empty, and a disk error. Writing must leave intact what the user set up around the
 * text, such as the file mode and links.
 */
#include "connect/config_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "connect_fixture.hpp"

namespace ulvane::connect {
namespace {

using testing_support::ProfileFixture;

TEST(ConfigFile, ReadMissingFolderAndDiskErrors) {
  ProfileFixture f;
  // A missing file is a successful result with no text, not an error, so value() can be called on
  // it.
  EXPECT_EQ(read_config(f.dir / "nope" / "mcp.json").value(), std::nullopt);
  ProfileFixture::write(f.dir / "plain", "x");
  EXPECT_EQ(read_config(f.dir / "plain" / "mcp.json").value(), std::nullopt);  // ENOTDIR
  auto folder = read_config(f.dir.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(connect_error_message(folder.error()).starts_with("Disk error: ")) << folder.error().text;
  ProfileFixture::write(f.dir / "empty", "");
  // An empty file gives an empty string, which must stay distinct from no file at all.
  EXPECT_EQ(read_config(f.dir / "empty").value(), std::string());
}

TEST(ConfigFile, WriteKeepsModeAndLinks) {
  ProfileFixture f;
  const fs::path file = f.dir / "c.json";
  const std::string text = "\xEF\xBB\xBF{\r\n  \"a\": 1\r\n}\r\n";
  ProfileFixture::write(file, "{}");
  ::chmod(file.c_str(), 0600);
  // The byte order mark and the CRLF line ends must arrive byte for byte, and the mode 0600 must
  // survive the write.
  ASSERT_TRUE(write_config(file, text));
  EXPECT_EQ(ProfileFixture::read(file), text);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A dotfile kept elsewhere and linked in: the link stays, its target gets the new text.
  const fs::path real = f.dir / "dotfiles" / "claude.json";
  ProfileFixture::write(real, "{}");
  const fs::path link = f.dir / "linked.json";
  fs::create_symlink(real, link);
  ASSERT_TRUE(write_config(link, text));
  // Replacing the path itself would turn the link into a plain file and leave the linked file with
  // its old text.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ProfileFixture::read(real), text);
}

TEST(ConfigFile, HashesAndPaths) {
  // A missing file gets a word instead of a digest, so it can't be confused with an empty one.
  EXPECT_EQ(content_hash(std::optional<std::string>()), "missing");
  EXPECT_EQ(content_hash(std::optional<std::string>("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  struct Case {
    Json value;
    fs::path path;
    bool same;
  };
  // ASCII letters match in either case, but paths are not normalised, so "/./" makes a difference.
  // The invalid byte FF is compared as the replacement character U+FFFD. A value that isn't a
  // string doesn't match: the number 1 is not the path "1".
  const Case cases[] = {
      {"/home/Ada/.cursor/MCP.json", "/home/ada/.cursor/mcp.json", true},
      {"/home/ada/x", "/home/ada/x", true},
      {"/home/ada/\xC3\x89", "/home/ada/\xC3\xA9", false},  // non-ASCII case differs
      {"/home/ada/./x", "/home/ada/x", false},
      {"/home/ada/\xEF\xBF\xBD", "/home/ada/\xFF", true},
      {1, "1", false},
      {nullptr, "", false},
      {Json::object(), "/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_path(c.value, c.path), c.same) << c.value.dump();
  // The byte FF isn't valid UTF-8. The message shows U+FFFD in its place, so the error text itself
  // stays valid.
  auto refused = require_utf8_path("/home/ada/\xFF/mcp.json");
  ASSERT_FALSE(refused);
  EXPECT_EQ(connect_error_message(refused.error()),
            "/home/ada/\xEF\xBF\xBD/mcp.json isn't UTF-8, so Ulvane can't write it into a config file or the "
            "connect log. Nothing was written.");
}

TEST(ConnectError, Messages) {
  struct Case {
    ConnectError error;
    std::string text;
  };
  // Text given to other() comes out unchanged, while the remaining kinds wrap theirs in a fixed
  // sentence. The disk error takes the system's text and adds the full stop.
  const Case cases[] = {
      {ConnectError::unreadable("/home/ada/.claude.json", "it isn't UTF-8 text"),
       "/home/ada/.claude.json can't be read safely: it isn't UTF-8 text. Nothing was written. Fix the file or "
       "paste the snippet below by hand."},
      {ConnectError::not_installed("/home/ada/.cursor/mcp.json"),
       "/home/ada/.cursor/mcp.json isn't there and its folder doesn't exist, so the tool doesn't look installed. "
       "Nothing was written."},
      {ConnectError::other("Too many backups in one second."), "Too many backups in one second."},
      {ConnectError::safety("other settings would have changed"),
       "Safety check failed, nothing was written: other settings would have changed"},
      {connect_disk_error(std::make_error_code(std::errc::permission_denied)), "Disk error: Permission denied."},
  };
  for (const Case& c : cases) EXPECT_EQ(connect_error_message(c.error), c.text);
}

}  // namespace
}  // namespace ulvane::connect
