// The failed-draw test replaces the random method table, an interface OpenSSL 3 keeps under the 1.1 API level.
#define OPENSSL_API_COMPAT 0x10100000L
#include "bridge/token_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include "bridge/token_scope.hpp"
#include "bridge/token_secret.hpp"
#include "support/access_child.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::read_file_bytes;
using testing::TempDir;
using testing::test_program;

fs::path config_file(const fs::path& lib) { return lib / ".ulvane" / "remote.json"; }

// The mask drops the file type bits that stat also returns, so the result compares directly with a
// value such as 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Creates a token that the test expects to succeed. A failure is reported with its message and an
// empty token comes back, so the test goes on. An empty idrels list is stored as "*".
IssuedToken make(const fs::path& lib, std::string_view name, std::string_view scope = "read-write",
                 std::optional<bool> can_create = std::nullopt, std::vector<std::string> idrels = {}) {
  auto r = create_token(lib, name, scope, can_create, idrels, std::nullopt);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : IssuedToken{};
}

// Loads the file again on each call, so tests compare what was saved and not what an edit
// returned. The record is a copy and doesn't follow later edits; call this again after each one.
TokenRecord stored(const fs::path& lib, std::string_view id) {
  auto c = load_remote_config(lib);
  EXPECT_TRUE(c);
  for (const TokenRecord& t : c->tokens) {
    if (t.id == id) return t;
  }
  ADD_FAILURE() << "no token " << id;
  return {};
}

TEST(TokenStore, CreateStoresCleanRecordAndReturnsTheOnlyCopyOfTheSecret) {
  TempDir dir;
  auto issued = make(dir.path(), "  Grok   Bot ");
  const TokenRecord t = stored(dir.path(), issued.view.id);
  EXPECT_EQ(t.name, "Grok Bot");
  // The lengths are in hex digits, two per byte: 48 for a 24-byte secret, 8 for a 4-byte id and 32
  // for a 16-byte salt.
  EXPECT_TRUE(std::regex_match(issued.secret, std::regex("ulv_[0-9a-f]{48}")));
  EXPECT_TRUE(std::regex_match(t.id, std::regex("tok-[0-9a-f]{8}")));
  EXPECT_TRUE(std::regex_match(t.salt, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(t.hash, token_hash(t.salt, issued.secret));
  EXPECT_TRUE(std::regex_match(t.created, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)")));
  EXPECT_EQ(t.idrels, std::vector<std::string>{"*"});
  EXPECT_FALSE(t.via.has_value());
  // The file keeps only the salt and the hash, so the secret in issued can't be read back later.
  // Both the config and its lock file must be open to the owner alone.
  const std::string file = read_file_bytes(config_file(dir.path()));
  EXPECT_EQ(file.find(issued.secret), std::string::npos);
  EXPECT_EQ(mode_of(config_file(dir.path())), 0600u);
  EXPECT_EQ(mode_of(dir / ".ulvane" / "remote.json.lock"), 0600u);

  // Names are compared without regard to case, and the message shows the stored spelling and
  // scope. Revoking the holder frees the name, as the second create below shows.
  auto again = create_token(dir.path(), "grok bot", "read-only", std::nullopt, {}, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message,
            "A token named \"Grok Bot\" already exists (read-write). Change its scope, Rotate it for a new secret, or "
            "Revoke it first, or use another name.");
  EXPECT_EQ(again.error().message.find(issued.secret), std::string::npos);
  ASSERT_TRUE(revoke_token(dir.path(), issued.view.id));
  auto fresh = create_token(dir.path(), "grok bot", "read-only", std::nullopt, {}, std::string(kViaConnectABot));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(stored(dir.path(), fresh->view.id).via, std::optional<std::string>("connect-a-bot"));
}

// Only a refusal of the create right is stored: for read-write, true and unset both leave the
// field empty, and read-only leaves it empty even when true was passed. List entries are trimmed
// and blank ones dropped, and an empty list becomes "*". Entries differing only in case, "Alpha"
// and "alpha", both stay.
TEST(TokenStore, ScopesCreateRightsAndIdrelLists) {
  TempDir dir;
  struct Case {
    std::string scope;
    std::optional<bool> can_create;
    std::vector<std::string> idrels;
    std::string stored_scope;
    std::optional<bool> stored_can_create;
    bool view_can_create;
    std::vector<std::string> stored_idrels;
  } cases[] = {
      {"Read Only", true, {" alpha ", "", "   "}, "read-only", std::nullopt, false, {"alpha"}},
      {"READ_WRITE", false, {}, "read-write", false, false, {"*"}},
      {"read write", true, {"*", "beta"}, "read-write", std::nullopt, true, {"*", "beta"}},
      {"read-write", std::nullopt, {"Alpha", "alpha"}, "read-write", std::nullopt, true, {"Alpha", "alpha"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each case its own name, because a name still in use would be refused.
    auto issued = make(dir.path(), "bot " + std::to_string(++n), c.scope, c.can_create, c.idrels);
    const TokenRecord t = stored(dir.path(), issued.view.id);
    EXPECT_EQ(t.scope, c.stored_scope) << c.scope;
    EXPECT_EQ(t.can_create, c.stored_can_create) << c.scope;
    EXPECT_EQ(issued.view.can_create, c.view_can_create) << c.scope;
    EXPECT_EQ(t.idrels, c.stored_idrels) << c.scope;
  }
  for (std::string_view bad : {"readonly2", "admin", ""}) {
    auto r = create_token(dir.path(), "x", bad, std::nullopt, {}, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::invalid("scope must be read-only or read-write."));
  }
}

TEST(TokenStore, BlankNameTouchesNoFile) {
  TempDir dir;
  // This folder doesn't exist yet, so even a lock file or an empty state folder made by either
  // call would show in the last check.
  const fs::path lib = dir / "lib";
  auto r = create_token(lib, " \t\n ", "read-write", std::nullopt, {}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::invalid("Give the token a device or bot name, e.g. Grok Bot."));
  // A blank Idrel is not an error: the call succeeds with false, although no such token exists
  // either.
  auto blank_idrel = add_idrel_to_token(lib, "tok-00000000", "  ");
  ASSERT_TRUE(blank_idrel);
  EXPECT_FALSE(*blank_idrel);
  EXPECT_FALSE(fs::exists(lib));
}

// The system's random source made to fail for one scope, through OpenSSL's own method table.
class FailingRandom {
 public:
  FailingRandom() : saved_(RAND_get_rand_method()) { RAND_set_rand_method(&failing_); }
  ~FailingRandom() { RAND_set_rand_method(saved_); }
  FailingRandom(const FailingRandom&) = delete;
  FailingRandom& operator=(const FailingRandom&) = delete;

 private:
  // OpenSSL reads 0 as failure, and the buffer is left untouched. Code that ignored the result
  // would build a secret from whatever the buffer held.
  static int no_bytes(unsigned char*, int) { return 0; }
  static int no_status() { return 0; }
  const RAND_METHOD* saved_;
  // The slots are seed, bytes, cleanup, add, pseudorand and status. Both drawing slots fail, so
  // neither way of asking for bytes gets through.
  RAND_METHOD failing_{nullptr, no_bytes, nullptr, nullptr, no_bytes, no_status};
};

TEST(TokenStore, AFailedRandomDrawSavesNothingAndMakesNoWeakSecret) {
  TempDir dir;
  const IssuedToken first = make(dir.path(), "Phone");
  const std::string before = read_file_bytes(config_file(dir.path()));
  const CoreError failed = CoreError::internal("Couldn't draw random bytes for a token. Nothing was changed.");
  {
    // The inner block limits the failure to these two calls. The source must work again before the
    // last create below.
    FailingRandom failing;
    auto created = create_token(dir.path(), "Laptop", "read-only", std::nullopt, {}, std::nullopt);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), failed);
    auto rotated = rotate_token(dir.path(), first.view.id);
    ASSERT_FALSE(rotated);
    EXPECT_EQ(rotated.error(), failed);
  }
  EXPECT_EQ(read_file_bytes(config_file(dir.path())), before);
  // The same create now succeeds, which shows that the failed draw caused the refusal and that the
  // name "Laptop" was not left taken.
  EXPECT_TRUE(create_token(dir.path(), "Laptop", "read-only", std::nullopt, {}, std::nullopt));
}

TEST(TokenStore, UpdateRevokeRotateFindTokensByExactId) {
  TempDir dir;
  auto issued = make(dir.path(), "Bot", "read-write", false);
  const std::string id = issued.view.id;
  // The "tok" prefix always has letters, so the upper-case id differs from the real one even if
  // its hex part is all digits.
  std::string upper = id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  const std::string before = read_file_bytes(config_file(dir.path()));
  // With neither a scope nor a create right given, the update succeeds and leaves the file's bytes
  // as they were.
  auto same = update_token(dir.path(), id, std::nullopt, std::nullopt);
  ASSERT_TRUE(same);
  EXPECT_EQ(read_file_bytes(config_file(dir.path())), before);
  EXPECT_FALSE(same->can_create);

  // Going read-only clears the stored refusal of the create right. Returning to read-write
  // therefore gives the right back, although this token was made without it; a caller who wants it
  // withheld must pass false again.
  ASSERT_TRUE(update_token(dir.path(), id, "read-only", std::nullopt));
  EXPECT_FALSE(stored(dir.path(), id).can_create.has_value());
  auto back = update_token(dir.path(), id, "read-write", std::nullopt);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->can_create);

  EXPECT_EQ(update_token(dir.path(), upper, std::nullopt, std::nullopt).error(),
            CoreError::not_found("No active token " + upper + "."));
  // The wording differs from update because revoke also accepts a token that is already revoked.
  // The repeated revoke further down succeeds and leaves the file unchanged, while update and
  // rotate then report no active token.
  EXPECT_EQ(revoke_token(dir.path(), upper).error(), CoreError::not_found("No token " + upper + "."));
  EXPECT_EQ(update_token(dir.path(), id, "admin", std::nullopt).error().message,
            "scope must be read-only or read-write.");

  // Gives last_used a known value first, so the check after rotation proves it was kept and not
  // merely empty both times. Rotation replaces the salt, hash and secret but keeps the id, created
  // and last_used.
  touch_token_last_used_at(dir.path(), id, "2025-03-07 14:05");
  const TokenRecord old = stored(dir.path(), id);
  auto rotated = rotate_token(dir.path(), id);
  ASSERT_TRUE(rotated);
  const TokenRecord now = stored(dir.path(), id);
  EXPECT_NE(now.salt, old.salt);
  EXPECT_NE(now.hash, old.hash);
  EXPECT_TRUE(now.rotated.has_value());
  EXPECT_EQ(now.last_used, old.last_used);
  EXPECT_EQ(now.created, old.created);
  const RemoteConfig config = *load_remote_config(dir.path());
  EXPECT_FALSE(find_token_by_secret(config, issued.secret));
  ASSERT_TRUE(find_token_by_secret(config, rotated->secret));
  EXPECT_EQ(find_token_by_secret(config, rotated->secret)->id, id);

  ASSERT_TRUE(revoke_token(dir.path(), id));
  const std::string revoked = read_file_bytes(config_file(dir.path()));
  ASSERT_TRUE(revoke_token(dir.path(), id));
  EXPECT_EQ(read_file_bytes(config_file(dir.path())), revoked);
  EXPECT_EQ(rotate_token(dir.path(), id).error(), CoreError::not_found("No active token " + id + "."));
  EXPECT_EQ(update_token(dir.path(), id, std::nullopt, true).error(),
            CoreError::not_found("No active token " + id + "."));
  EXPECT_FALSE(find_token_by_secret(*load_remote_config(dir.path()), rotated->secret));
}

TEST(TokenStore, TouchSavesOnlyWhenTheMinuteChanges) {
  TempDir dir;
  auto issued = make(dir.path(), "Bot");
  touch_token_last_used_at(dir.path(), issued.view.id, "2025-03-07 14:05");
  const auto first = fs::last_write_time(config_file(dir.path()));
  const std::string bytes = read_file_bytes(config_file(dir.path()));
  // Moves the file time back an hour, so any rewrite would show in it. Comparing bytes alone would
  // miss a save of identical content, and two saves close together could carry the same time.
  fs::last_write_time(config_file(dir.path()), first - std::chrono::hours(1));
  touch_token_last_used_at(dir.path(), issued.view.id, "2025-03-07 14:05");
  touch_token_last_used_at(dir.path(), "tok-nothere", "2025-03-07 14:06");
  EXPECT_EQ(fs::last_write_time(config_file(dir.path())), first - std::chrono::hours(1));
  EXPECT_EQ(read_file_bytes(config_file(dir.path())), bytes);
  touch_token_last_used_at(dir.path(), issued.view.id, "2025-03-07 14:06");
  EXPECT_EQ(stored(dir.path(), issued.view.id).last_used, std::optional<std::string>("2025-03-07 14:06"));
}

TEST(TokenStore, ATouchForATokenAsReadSkipsAMinuteAlreadyOnRecord) {
  TempDir dir;
  auto issued = make(dir.path(), "Bot");
  TokenRecord as_read = stored(dir.path(), issued.view.id);
  touch_token_last_used(dir.path(), as_read);
  const std::optional<std::string> first = stored(dir.path(), issued.view.id).last_used;
  ASSERT_TRUE(first.has_value());

  // The request's own copy already holds this minute: the file is left alone, whatever it says.
  for (;;) {
    // Puts an old minute on disk while the copy in memory gets the current one. A touch that
    // looked at the file instead of the copy would see a difference and save, changing the bytes.
    touch_token_last_used_at(dir.path(), issued.view.id, "2025-03-07 14:05");
    const std::string bytes = read_file_bytes(config_file(dir.path()));
    const std::string minute = token_time_now();
    as_read.last_used = minute;
    touch_token_last_used(dir.path(), as_read);
    // If the clock passed into a new minute, the touch may rightly have saved, so that round
    // proves nothing and is repeated.
    if (token_time_now() != minute) continue;  // the minute turned meanwhile: once more
    EXPECT_EQ(read_file_bytes(config_file(dir.path())), bytes);
    break;
  }

  // Now the copy holds an old minute, so the touch must save the current one.
  as_read.last_used = "2025-03-07 14:05";
  touch_token_last_used(dir.path(), as_read);
  EXPECT_NE(stored(dir.path(), issued.view.id).last_used, std::optional<std::string>("2025-03-07 14:05"));
}

// An entry counts as present when its slug matches, so "My-Project " already covers "my-project"
// and keeps its own spelling. Only an exact "*" makes adding needless; " * " is an ordinary entry
// and gets a neighbour.
TEST(TokenStore, AddIdrelToTokenKeepsOneEntryPerIdrel) {
  struct Case {
    std::vector<std::string> list;
    bool added;
    std::vector<std::string> after;
  } cases[] = {
      {{"*"}, false, {"*"}},
      {{}, true, {"my-project"}},
      {{"My Project"}, false, {"My Project"}},
      {{"My-Project "}, false, {"My-Project "}},
      {{"alpha"}, true, {"alpha", "my-project"}},
      {{" * "}, true, {" * ", "my-project"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto issued = make(dir.path(), "Bot");
    // The list is written straight into the config because create_token would tidy it: an empty
    // list would turn into "*" and "My-Project " would lose its blank.
    ASSERT_TRUE(edit_remote_config(dir.path(), [&](RemoteConfig& config, bool&) -> Status {
      config.tokens[0].idrels = c.list;
      return {};
    }));
    const std::string before = read_file_bytes(config_file(dir.path()));
    auto r = add_idrel_to_token(dir.path(), issued.view.id, " my-project ");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.added) << ::testing::PrintToString(c.list);
    EXPECT_EQ(stored(dir.path(), issued.view.id).idrels, c.after);
    if (!c.added) {
      EXPECT_EQ(read_file_bytes(config_file(dir.path())), before);
    }
    // An unknown token gives a successful false, unlike update or revoke, which report not_found.
    EXPECT_FALSE(*add_idrel_to_token(dir.path(), "tok-nothere", "my-project"));
  }
}

TEST(TokenStore, HashMatchesAnOutsideSha256AndLookupSkipsRevokedAndUpperCase) {
  // SHA-256 of "salt\0secret" computed here without the code under test.
  const std::string input("abc\0ulv_x", 9);
  unsigned char md[32];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(input.data(), input.size(), md, &len, EVP_sha256(), nullptr), 1);
  char hex[65];
  // Each call writes two digits and a terminator that the next call overwrites. The last starts at
  // offset 62 and ends at 64, which fills the 65 characters exactly.
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
  EXPECT_EQ(token_hash("abc", "ulv_x"), std::string(hex));

  RemoteConfig c;
  EXPECT_FALSE(find_token_by_secret(c, "ulv_x"));
  // This record and the next both come from the right secret. The first is skipped for being
  // revoked, the second because its hash is compared with case. The good record goes last, so the
  // search has to continue past both.
  TokenRecord revoked{.id = "tok-1", .salt = "abc", .hash = hex, .revoked = true};
  TokenRecord upper{.id = "tok-2", .salt = "abc", .hash = hex};
  for (char& ch : upper.hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  TokenRecord good{.id = "tok-3", .salt = "abc", .hash = hex};
  c.tokens = {revoked, upper};
  EXPECT_FALSE(find_token_by_secret(c, "ulv_x"));
  c.tokens.push_back(good);
  ASSERT_TRUE(find_token_by_secret(c, "ulv_x"));
  EXPECT_EQ(find_token_by_secret(c, "ulv_x")->id, "tok-3");
  EXPECT_FALSE(find_token_by_secret(c, "ulv_y"));
}

// Case and punctuation don't matter in a scope. A slug also drops letters outside ASCII and turns
// the blank between words into a hyphen, so "Ünï 2" becomes "n-2". Text with no ASCII letter or
// digit has no key, which keeps "*" from acting as a name.
TEST(TokenStore, ScopeRulesAndSlugKeys) {
  EXPECT_TRUE(scope_is_read_write("READ-write"));
  EXPECT_TRUE(scope_is_read_write("Read_Write!"));
  EXPECT_FALSE(scope_is_read_write("réad write"));  // letters outside ASCII are dropped, not folded
  EXPECT_FALSE(scope_is_read_write("read-only"));
  struct {
    std::string text;
    std::optional<std::string> key;
  } keys[] = {{"*", std::nullopt}, {" * ", std::nullopt}, {"--!", std::nullopt}, {"", std::nullopt},
              {" My Project ", "my-project"}, {"Ünï 2", "n-2"}};
  for (const auto& k : keys) EXPECT_EQ(idrel_slug_key(k.text), k.key) << k.text;
}

TEST(TokenStore, EveryEditFailsOnAFileInPlaceOfTheStateFolder) {
  TempDir dir;
  // A plain file sits where the state folder belongs, so the config and lock files can't be made
  // inside it.
  std::ofstream(dir / ".ulvane") << "x";
  const auto disk = [](const auto& s) {
    return !s && s.error().kind == ErrorKind::internal && s.error().message.starts_with("Disk error: ") &&
           s.error().message.ends_with(". Check the library folder is writable and retry.");
  };
  const fs::path lib = dir.path();
  EXPECT_TRUE(disk(set_remote_enabled(lib, true)));
  EXPECT_TRUE(disk(set_remote_paused(lib, true)));
  EXPECT_TRUE(disk(create_token(lib, "a", "read-only", std::nullopt, {}, std::nullopt)));
  // No such token exists, yet a disk error is expected here and in the calls below: the store has
  // to be opened before a token can be looked up.
  EXPECT_TRUE(disk(update_token(lib, "tok-1", std::nullopt, std::nullopt)));
  EXPECT_TRUE(disk(revoke_token(lib, "tok-1")));
  EXPECT_TRUE(disk(rotate_token(lib, "tok-1")));
  EXPECT_TRUE(disk(add_idrel_to_token(lib, "tok-1", "x")));
  touch_token_last_used(lib, "tok-1");
  EXPECT_EQ(read_file_bytes(dir / ".ulvane"), "x");
}

TEST(TokenStore, AnInvalidFileStopsEveryEditAndStaysByteForByte) {
  TempDir dir;
  fs::create_directories(dir / ".ulvane");
  // A port must fit in 16 bits, so 70000 is above the limit of 65535 and the whole file is
  // refused, valid "enabled" included. An edit that fell back to defaults and saved would wipe out
  // the user's settings and tokens.
  const std::string bad = "{\"enabled\": true, \"port\": 70000}";
  std::ofstream(config_file(dir.path()), std::ios::binary) << bad;
  const fs::path lib = dir.path();
  const auto invalid = [](const auto& r) { return !r && r.error().kind == ErrorKind::invalid; };
  EXPECT_TRUE(invalid(set_remote_enabled(lib, false)));
  EXPECT_TRUE(invalid(set_remote_paused(lib, false)));
  EXPECT_TRUE(invalid(create_token(lib, "a", "read-only", std::nullopt, {}, std::nullopt)));
  EXPECT_TRUE(invalid(update_token(lib, "tok-1", std::nullopt, std::nullopt)));
  EXPECT_TRUE(invalid(revoke_token(lib, "tok-1")));
  EXPECT_TRUE(invalid(rotate_token(lib, "tok-1")));
  EXPECT_TRUE(invalid(add_idrel_to_token(lib, "tok-1", "x")));
  // The touch gives its caller no error to check, so the unchanged bytes below are the only
  // evidence that it kept off the file.
  touch_token_last_used(lib, "tok-1");
  EXPECT_EQ(read_file_bytes(config_file(lib)), bad);
}

// Each process reads, changes and rewrites the whole file. If two edits could overlap, the later
// save would drop the other's token and the total would fall short of 100. The folder doesn't
// exist at the start, so creating it is part of the race.
TEST(TokenStore, TwoProcessesCreatingAtOnceKeepEveryToken) {
  TempDir dir;
  const std::string lib = (dir / "lib").string();
  ChildProcess a({test_program("remote_tokens"), lib, "create-many", "50", "A"});
  ChildProcess b({test_program("remote_tokens"), lib, "create-many", "50", "B"});
  EXPECT_EQ(a.read_line(), "{\"created\":50}");
  EXPECT_EQ(b.read_line(), "{\"created\":50}");
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  auto c = load_remote_config(lib);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->tokens.size(), 100u);
}

TEST(TokenStore, AnEditWaitsForAnotherProcessHoldingTheLock) {
  TempDir dir;
  ChildProcess holder({test_program("remote_tokens"), dir.path().string(), "hold-lock"});
  // Waits until the child reports the lock. Otherwise the edit could get in first and the test
  // would show nothing.
  ASSERT_EQ(holder.read_line(), "{\"locked\":true}");
  // Needs a thread of its own: a deferred task would not start until get, and wait_for would
  // return deferred instead of timeout.
  auto edit = std::async(std::launch::async, [&] { return set_remote_enabled(dir.path(), true); });
  EXPECT_EQ(edit.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // The child holds the lock until its input closes. Once it has exited, the waiting edit has to
  // finish by itself, with no second call.
  holder.close_stdin();
  EXPECT_EQ(holder.wait(), 0);
  ASSERT_EQ(edit.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto saved = edit.get();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->enabled);
  EXPECT_TRUE(load_remote_config(dir.path())->enabled);
}

}  // namespace
}  // namespace ulvane
