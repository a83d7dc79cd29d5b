/*
 * Tests how a relay address is chosen and normalised, and how a device's identity record is made,
 * stored, read back and rotated. Address checks run on plain strings first, then through
 * relay_base_url, which turns to the environment, the library's saved settings and a built-in
 * default in that order. The record is tested as text, then as .ulvane/relay.json in a temporary
 * library. The identity is derived: a record counts as valid only if its device_id is the hash of
 * a fixed label and its credential, so tests compute ids with relay_device_id instead of writing
 * them out.
 */
#include "bridge/relay_device.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "bridge/relay_constants.hpp"
#include "bridge/remote_config.hpp"
#include "core/base/text.hpp"
#include "platform/file_read.hpp"
#include "support/env_guard.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sets ULVANE_RELAY_BASE for one scope, or clears it there.
struct RelayBaseEnv {
  // Null stands for a variable that is absent, not one that is empty. The guard takes an empty
  // value first and the body then removes the variable; the other way round, the guard would set
  // it again.
  explicit RelayBaseEnv(const char* value) : guard("ULVANE_RELAY_BASE", value ? value : "") {
    if (!value) ::unsetenv("ULVANE_RELAY_BASE");
  }
  testing::EnvGuard guard;
};
// With a lower-case hex digit the result is a well-formed credential; 'a' and 'b' give two
// credentials and so two different ids.
std::string credential_of(char digit) { return std::string(kRelayCredentialPrefix) + std::string(64, digit); }

// Builds a record that parse_relay_device accepts. The id is computed from the credential, so a
// test that changes the credential must compute the id again or the record no longer holds
// together.
Device valid_device() {
  Device d;
  d.credential = credential_of('a');
  d.device_id = relay_device_id(d.credential);
  d.created = "2025-03-07 14:05";
  return d;
}

TEST(RelayBase, Checks) {
  const struct {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"  HTTPS://Relay.Example.COM///  ", "https://relay.example.com"},
      {"https://relay.example.com:8443", "https://relay.example.com:8443"},
      {"http://localhost", "http://localhost"},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
      {"http://LOCALHOST:80", "http://localhost:80"},
      {"https://relay.example.com:port", "https://relay.example.com:port"},  // the port is not examined
      {"\u00a0https://relay.example\u2003", "https://relay.example"},        // Unicode white space
      {"http://relay.example.com", std::nullopt},
      {"http://127.0.0.2", std::nullopt},
      {"https://relay.example.com/path", std::nullopt},
      {"https://user@relay.example.com", std::nullopt},
      {"https://relay.example.com:1@x", std::nullopt},
      {"https://:443", std::nullopt},
      {"https://", std::nullopt},
      {"relay.example.com", std::nullopt},
      {"ftp://relay.example.com", std::nullopt},
      {"wss://relay.example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_relay_base(c.text), c.want) << c.text;
}

TEST(RelayBase, EnvironmentThenSettingsThenDefault) {
  TempDir lib;
  RemoteConfig config;
  // The capitals and the slash show that a stored address is normalised like one from the
  // environment before it is used.
  config.relay_base = "https://From.Settings/";
  ASSERT_TRUE(save_remote_config(lib.path(), config));
  {
    RelayBaseEnv env("http://127.0.0.1:5000");
    EXPECT_EQ(relay_base_url(lib.path()), "http://127.0.0.1:5000");
  }
  {
    // A value that fails the check does not end the search: plain http to a host that isn't
    // loopback is passed over and the settings decide.
    RelayBaseEnv env("http://not-loopback.example");
    EXPECT_EQ(relay_base_url(lib.path()), "https://from.settings");
  }
  {
    // With the variable absent, the steps in this scope depend on the settings file alone: a good
    // address, a refused one, then text that doesn't parse.
    RelayBaseEnv env(nullptr);
    EXPECT_EQ(relay_base_url(lib.path()), "https://from.settings");
    config.relay_base = "ftp://nope";
    ASSERT_TRUE(save_remote_config(lib.path(), config));
    EXPECT_EQ(relay_base_url(lib.path()), kDefaultRelayBase);
    // An unreadable settings file counts as no relay_base.
    lib.write(".ulvane/remote.json", "{ not json");
    EXPECT_EQ(relay_base_url(lib.path()), kDefaultRelayBase);
  }
  // Names under .invalid are reserved and never resolve, so a link left on the default address
  // cannot reach somebody's real host.
  EXPECT_TRUE(std::string(kDefaultRelayBase).ends_with(".invalid"));
}

TEST(RelayBase, Addresses) {
  const struct {
    const char* base;
    const char* connect;
  } cases[] = {
      {"https://relay.example:8443", "wss://relay.example:8443/u/abc/connect"},
      {"http://127.0.0.1:9000", "ws://127.0.0.1:9000/u/abc/connect"},
      {"http://localhost", "ws://localhost/u/abc/connect"},
      {"other", "other/u/abc/connect"},
  };
  // The WebSocket scheme follows the base: https turns into wss and http into ws. A base with
  // neither prefix is passed through unchanged.
  for (const auto& c : cases) EXPECT_EQ(relay_connect_url(c.base, "abc"), c.connect) << c.base;
}

TEST(RelayDevice, IdIsTheHashOfLabelAndCredential) {
  const std::string credential = credential_of('0');
  std::string bytes(kRelayDeviceLabel);
  // The label's closing NUL is part of the hashed bytes. Building the string from a bare C pointer
  // would stop at that NUL, give 23 bytes instead of 24 and so change every device id.
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(bytes.back(), '\0');
  EXPECT_EQ(relay_device_id(credential), sha256_hex(bytes + credential));
}

TEST(RelayDevice, NewRecordIsWellFormed) {
  const Result<Device> a = new_relay_device();
  const Result<Device> b = new_relay_device();
  ASSERT_TRUE(a && b);
  // 68 characters are the 4 of the prefix plus 64 hex digits.
  EXPECT_EQ(a->credential.size(), 68u);
  EXPECT_TRUE(a->credential.starts_with(kRelayCredentialPrefix));
  EXPECT_EQ(a->device_id, relay_device_id(a->credential));
  EXPECT_EQ(a->device_id.size(), 64u);
  EXPECT_FALSE(a->rotated);
  EXPECT_NE(a->credential, b->credential);
  // The round trip through text must also bring back the absent rotated field as absent.
  EXPECT_EQ(parse_relay_device(relay_device_text(*a)), *a);
}

TEST(RelayDevice, FileText) {
  Device d = valid_device();
  // Pins the exact text: field order, two-space indentation, an explicit null while there has been
  // no rotation, and no newline at the end.
  EXPECT_EQ(relay_device_text(d), "{\n  \"device_id\": \"" + d.device_id + "\",\n  \"credential\": \"" + d.credential +
                                      "\",\n  \"created\": \"2025-03-07 14:05\",\n  \"rotated\": null\n}");
  d.rotated = "2025-04-01 09:00";
  EXPECT_NE(relay_device_text(d).find("\"rotated\": \"2025-04-01 09:00\"\n}"), std::string::npos);
}

TEST(RelayDevice, Validity) {
  const Device d = valid_device();
  // The tail brings its own leading comma, so an empty tail still gives valid JSON, just without
  // the created field.
  const auto text = [&](const std::string& id, const std::string& credential, const std::string& tail) {
    return "{\"device_id\": \"" + id + "\", \"credential\": \"" + credential + "\"" + tail + "}";
  };
  // Each malformed credential below is paired with the id that matches it, so its form alone can
  // cause the refusal. The "id mismatch" row does the reverse: two well-formed credentials, with
  // the id of one beside the other.
  const std::string upper = std::string(kRelayCredentialPrefix) + std::string(64, 'A');
  const std::string short_one = d.credential.substr(0, 67);
  const std::string long_one = d.credential + "a";
  const std::string no_prefix = "xyz_" + std::string(64, 'a');
  const struct {
    std::string name;
    std::string text;
    bool valid;
  } cases[] = {
      {"rotated null", text(d.device_id, d.credential, ", \"created\": \"c\", \"rotated\": null"), true},
      {"no rotated", text(d.device_id, d.credential, ", \"created\": \"c\""), true},
      {"rotated text", text(d.device_id, d.credential, ", \"created\": \"c\", \"rotated\": \"r\""), true},
      {"rotated number", text(d.device_id, d.credential, ", \"created\": \"c\", \"rotated\": 5"), false},
      {"no created", text(d.device_id, d.credential, ""), false},
      {"upper-case hex", text(relay_device_id(upper), upper, ", \"created\": \"c\""), false},
      {"one too short", text(relay_device_id(short_one), short_one, ", \"created\": \"c\""), false},
      {"one too long", text(relay_device_id(long_one), long_one, ", \"created\": \"c\""), false},
      {"no prefix", text(relay_device_id(no_prefix), no_prefix, ", \"created\": \"c\""), false},
      {"id mismatch", text(relay_device_id(credential_of('b')), d.credential, ", \"created\": \"c\""), false},
      {"not JSON", "{", false},
      {"array", "[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_relay_device(c.text).has_value(), c.valid) << c.name;
}

TEST(RelayDevice, MadeOnceThenKeptInAnOwnerOnlyFile) {
  TempDir lib;
  // Reading never makes a record; relay_device is the call that creates and stores one when the
  // file is absent.
  EXPECT_FALSE(read_relay_device(lib.path()));
  const Result<Device> first = relay_device(lib.path());
  ASSERT_TRUE(first);
  const Result<Device> second = relay_device(lib.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(read_relay_device(lib.path()), *first);
  struct stat st {};
  ASSERT_EQ(::stat((lib / ".ulvane/relay.json").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode. The file holds the bearer credential, so group
  // and others get no access to it or to its folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((lib / ".ulvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RelayDevice, InvalidFileIsReplacedWithANewIdentity) {
  TempDir lib;
  // This is readable JSON but no valid record. Such a file is replaced, unlike one that cannot be
  // read at all, which is an error.
  lib.write(".ulvane/relay.json", "{\"device_id\": \"x\"}");
  EXPECT_FALSE(read_relay_device(lib.path()));
  const Result<Device> made = relay_device(lib.path());
  ASSERT_TRUE(made);
  EXPECT_EQ(read_relay_device(lib.path()), *made);
}

TEST(RelayDevice, UnreadableFileIsAnErrorAndStaysUntouched) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir lib;
  ASSERT_TRUE(relay_device(lib.path()));
  const fs::path file = lib / ".ulvane/relay.json";
  const std::string before = *platform::read_file_bytes(file);
  // The record is intact but cannot be opened. Treating that like an invalid file would throw away
  // an identity that is still good.
  fs::permissions(file, fs::perms::none);
  EXPECT_FALSE(read_relay_device(lib.path()));
  const Result<Device> got = relay_device(lib.path());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("Disk error: ")) << got.error().message;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(*platform::read_file_bytes(file), before);
}

TEST(RelayDevice, FolderInPlaceOfTheFileIsAnError) {
  TempDir lib;
  fs::create_directories(lib / ".ulvane/relay.json");
  EXPECT_FALSE(read_relay_device(lib.path()));
  const Result<Device> got = relay_device(lib.path());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("Disk error: ")) << got.error().message;
  EXPECT_TRUE(fs::is_directory(lib / ".ulvane/relay.json"));
}

TEST(RelayDevice, WriteFailureKeepsTheStoredRecord) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  TempDir lib;
  const Result<Device> first = relay_device(lib.path());
  ASSERT_TRUE(first);
  // Without write permission the folder still lets the old record be read, but no file in it can
  // be created or renamed.
  fs::permissions(lib / ".ulvane", fs::perms::owner_read | fs::perms::owner_exec);
  const Result<Device> rotated = rotate_relay_device(lib.path());
  // Permissions come back before the first ASSERT, which would otherwise return with the folder
  // still locked.
  fs::permissions(lib / ".ulvane", fs::perms::owner_all);
  ASSERT_FALSE(rotated);
  EXPECT_TRUE(rotated.error().message.starts_with("Disk error: ")) << rotated.error().message;
  EXPECT_EQ(read_relay_device(lib.path()), *first);
}

TEST(RelayDevice, RotationThatCannotWriteIsAnErrorAndChangesNothing) {
  // A file cannot be renamed over a folder, whoever the user is, so this failure needs no skip for
  // root.
  TempDir lib;
  lib.write(".ulvane/relay.json/keep", "x");  // a folder that a rename cannot replace
  const Result<Device> rotated = rotate_relay_device(lib.path());
  ASSERT_FALSE(rotated);
  EXPECT_TRUE(rotated.error().message.starts_with("Disk error: ")) << rotated.error().message;
  EXPECT_TRUE(fs::exists(lib / ".ulvane/relay.json/keep"));
}

TEST(RelayDevice, RotationKeepsCreatedAndReplacesTheIdentity) {
  TempDir lib;
  // The fixed date in the past makes a kept created value distinguishable from one stamped during
  // the rotation.
  Device old = valid_device();
  ASSERT_TRUE(write_relay_device(lib.path(), old));
  const Result<Device> rotated = rotate_relay_device(lib.path());
  ASSERT_TRUE(rotated);
  EXPECT_EQ(rotated->created, old.created);
  ASSERT_TRUE(rotated->rotated);
  EXPECT_NE(rotated->device_id, old.device_id);
  EXPECT_EQ(read_relay_device(lib.path()), *rotated);

  // With nothing to rotate, rotation makes a first record, whose created and rotated times are the
  // same.
  TempDir fresh;
  const Result<Device> first = rotate_relay_device(fresh.path());
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->rotated);
  EXPECT_EQ(first->created, *first->rotated);
}

}  // namespace
}  // namespace ulvane
