/*
 * Pins the exact text, file modes and error messages of the remote settings file. Saving and
 * loading are checked against each other on disk, while read_remote_config gets its text directly,
 * so its faults can be compared without a path around them. Input may have unknown keys, absent
 * settings and records in array form, but wrong types, duplicate keys and bad encoding are
 * refused. Output has one fixed layout, so loading a saved file and saving it again changes no
 * byte.
 */
#include "bridge/remote_config.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "bridge/remote_config_reader.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file_bytes;
using testing::TempDir;

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type bits that st_mode also holds and keeps the permissions with
  // setuid, setgid and sticky.
  return st.st_mode & 07777;
}

// No newline ends the text, and relay_base is absent because an unset one is left out, not written
// as null.
constexpr std::string_view kDefaultText =
    "{\n"
    "  \"enabled\": false,\n"
    "  \"paused\": false,\n"
    "  \"port\": 47800,\n"
    "  \"allowed_origins\": [],\n"
    "  \"allowed_hosts\": [],\n"
    "  \"rate_per_minute\": 120,\n"
    "  \"max_body_bytes\": 262144,\n"
    "  \"tokens\": []\n"
    "}";

TEST(RemoteConfig, DefaultsSaveAsTenLinesWithOwnerOnlyModes) {
  TempDir dir;
  const fs::path library = dir / "lib";
  ASSERT_TRUE(save_remote_config(library, RemoteConfig{}));
  const fs::path file = library / ".ulvane" / "remote.json";
  EXPECT_EQ(read_file_bytes(file), kDefaultText);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(library / ".ulvane"), 0700u);
  ::chmod(file.c_str(), 0644);
  // The file was just opened up to 0644; saving over it must bring back 0600 instead of keeping
  // the mode it finds.
  ASSERT_TRUE(save_remote_config(library, RemoteConfig{}));
  EXPECT_EQ(mode_of(file), 0600u);
  auto again = load_remote_config(library);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, RemoteConfig{});
}

TEST(RemoteConfig, MissingFileEmptyObjectAndUnknownKeysGiveDefaults) {
  TempDir dir;
  auto missing = load_remote_config(dir.path());
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, RemoteConfig{});
  // Keys are matched with case, so Enabled is just another unknown key and remote stays off.
  // Nested values under unknown keys are skipped.
  for (std::string_view text : {"{}", " {\"x\": {\"y\": [1, {\"z\": null}]}, \"Enabled\": true}\n"}) {
    auto c = read_remote_config(text);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(*c, RemoteConfig{}) << text;
  }
}

TEST(RemoteConfig, HandWrittenFileSavesCanonicalAndStaysByteIdentical) {
  TempDir dir;
  const fs::path file = dir / ".ulvane" / "remote.json";
  // The second token is an array, whose values are taken by position. It gives nine of the twelve:
  // the null is rotated, the last time is last_used, and revoked, can_create and via take their
  // defaults.
  write_text(file, R"({"enabled": true, "extra": {"deep": [1, 2]}, "port": 8080, "relay_base": null,
    "allowed_hosts": ["Host.Example"], "tokens": [
      {"id": "tok-1", "name": "Bot \"A\"\n", "scope": "read-write", "idrels": ["*"], "salt": "s", "hash": "h",
       "created": "2025-03-07 14:05", "unknown": 1, "can_create": false, "via": "connect-a-bot"},
      ["tok-2", "Ünï", "read-only", [], "s2", "h2", "2025-03-08 09:00", null, "2025-03-09 10:00"]
    ]})");
  auto c = load_remote_config(dir.path());
  ASSERT_TRUE(c) << c.error().message;
  ASSERT_EQ(c->tokens.size(), 2u);
  EXPECT_EQ(c->tokens[0].can_create, std::optional<bool>(false));
  EXPECT_FALSE(c->tokens[1].revoked);
  EXPECT_FALSE(c->relay_base.has_value());
  ASSERT_TRUE(save_remote_config(dir.path(), *c));
  const std::string first = read_file_bytes(file);
  // An unset rotated or last_used is written as null, but can_create and via appear just when set,
  // so the second token ends at revoked. Unknown keys are gone, and letters outside ASCII are
  // written unescaped.
  EXPECT_EQ(first,
            "{\n"
            "  \"enabled\": true,\n"
            "  \"paused\": false,\n"
            "  \"port\": 8080,\n"
            "  \"allowed_origins\": [],\n"
            "  \"allowed_hosts\": [\n"
            "    \"Host.Example\"\n"
            "  ],\n"
            "  \"rate_per_minute\": 120,\n"
            "  \"max_body_bytes\": 262144,\n"
            "  \"tokens\": [\n"
            "    {\n"
            "      \"id\": \"tok-1\",\n"
            "      \"name\": \"Bot \\\"A\\\"\\n\",\n"
            "      \"scope\": \"read-write\",\n"
            "      \"idrels\": [\n"
            "        \"*\"\n"
            "      ],\n"
            "      \"salt\": \"s\",\n"
            "      \"hash\": \"h\",\n"
            "      \"created\": \"2025-03-07 14:05\",\n"
            "      \"rotated\": null,\n"
            "      \"last_used\": null,\n"
            "      \"revoked\": false,\n"
            "      \"can_create\": false,\n"
            "      \"via\": \"connect-a-bot\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"tok-2\",\n"
            "      \"name\": \"Ünï\",\n"
            "      \"scope\": \"read-only\",\n"
            "      \"idrels\": [],\n"
            "      \"salt\": \"s2\",\n"
            "      \"hash\": \"h2\",\n"
            "      \"created\": \"2025-03-08 09:00\",\n"
            "      \"rotated\": null,\n"
            "      \"last_used\": \"2025-03-09 10:00\",\n"
            "      \"revoked\": false\n"
            "    }\n"
            "  ]\n"
            "}");
  auto again = load_remote_config(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *c);
  ASSERT_TRUE(save_remote_config(dir.path(), *again));
  EXPECT_EQ(read_file_bytes(file), first);

  c->relay_base = "https://relay.example";
  // Once it has a value, relay_base is written last, after the tokens.
  EXPECT_TRUE(remote_config_text(*c).ends_with("  ],\n  \"relay_base\": \"https://relay.example\"\n}"));
}

TEST(RemoteConfig, BadFilesAreRefusedWithTheirFault) {
  // Holds the fields before created, which is required. Its absence is noticed at the closing
  // brace: 13 bytes come before this text, 76 are in it, and the brace makes column 90.
  const std::string token = R"("id": "t", "name": "n", "scope": "s", "idrels": [], "salt": "a", "hash": "b")";
  // A bad number is reported at its last character: 70000 fills columns 10 to 14, so the fault is
  // at 14. The value 1e3 is whole but still refused, because an exponent makes it floating point.
  // Values under unknown keys are checked for encoding and depth as well: six bytes come before
  // the 128 opening brackets, so column 134 is the last of them.
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"port\": 70000}", "invalid value: integer `70000`, expected u16 at line 1 column 14"},
      {"{\"rate_per_minute\": -1}", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {"{\"max_body_bytes\": 1.5}", "invalid type: floating point `1.5`, expected u64 at line 1 column 22"},
      {"{\"max_body_bytes\": 1e3}", "invalid type: floating point `1000.0`, expected u64 at line 1 column 22"},
      {"{\"tokens\": null}", "invalid type: null, expected a sequence at line 1 column 15"},
      {"{\"enabled\": null}", "invalid type: null, expected a boolean at line 1 column 16"},
      {"{\"allowed_hosts\": [1]}", "invalid type: integer `1`, expected a string at line 1 column 20"},
      {"{\"tokens\": [{" + token + "}]}", "missing field `created` at line 1 column 90"},
      {"{\"tokens\": [{" + token + ", \"created\": \"c\", \"revoked\": null}]}",
       "invalid type: null, expected a boolean at line 1 column 122"},
      {"{\"tokens\": [{\"id\": \"a\",\n \"id\": \"b\"}]}", "duplicate field `id` at line 2 column 5"},
      {"{\"paused\": true, \"paused\": true}", "duplicate field `paused` at line 1 column 25"},
      {"{\"tokens\": [[\"t\", \"n\", \"s\", [], \"a\", \"b\"]]}",
       "invalid length 6, expected struct TokenRecord with 12 elements at line 1 column 41"},
      {"[false, false, 1, [], [], 1, 1, [], null, 5]",
       "invalid length 10, expected struct RemoteConfig with 9 elements at line 1 column 44"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\"text\"", "invalid type: string \"text\", expected struct RemoteConfig at line 1 column 6"},
      {"{\"tokens\": [7]}", "invalid type: integer `7`, expected struct TokenRecord at line 1 column 13"},
      {"{\"relay_base\": \"a\xC3\"}", "invalid unicode code point at line 1 column 18"},
      {"{\"x\": \"\xFF\"}", "invalid unicode code point at line 1 column 8"},
      {"{\"port\": 1,}", "trailing comma at line 1 column 12"},
      {"[[]]", "invalid type: sequence, expected a boolean at line 1 column 2"},
      {"{\"x\": " + std::string(128, '[') + std::string(128, ']') + "}",
       "recursion limit exceeded at line 1 column 134"},
  };
  for (const Case& c : cases) {
    // The error here is the bare reason; load_remote_config wraps it in a message with the file
    // name and a kind.
    auto r = read_remote_config(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.reason) << c.text;
  }
}

TEST(RemoteConfig, LoadErrorsNameTheFile) {
  TempDir dir;
  const fs::path file = dir / ".ulvane" / "remote.json";
  write_text(file, "{\"port\": 70000}");
  auto bad = load_remote_config(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::invalid);
  EXPECT_EQ(bad.error().message,
            "Ulvane's remote settings file " + file.string() +
                " can't be read (invalid value: integer `70000`, expected u16 at line 1 column 14). Nothing was "
                "changed. Fix the file (or move it away to start Remote fresh, which drops every token), then try "
                "again.");
  // This call hides the error and gives defaults, so a file that can't be parsed leaves remote
  // off.
  EXPECT_EQ(remote_config_or_default(dir.path()), RemoteConfig{});

  fs::remove(file);
  // The path now exists but can't be read as a file. That is a failure to read, reported as
  // internal, where bad content is reported as invalid.
  fs::create_directory(file);
  auto folder = load_remote_config(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ErrorKind::internal);
  EXPECT_EQ(folder.error().message, "Couldn't read " + file.string() + ": Is a directory.");
}

}  // namespace
}  // namespace ulvane
