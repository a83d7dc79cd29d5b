/*
 * Checks how stored tokens turn into what a user is shown: a status drawn from the last use, a
 * normalised scope and create right, and a shortened id. Two tests feed hand-made records to the
 * view functions; the last goes through the store's file, from creating and revoking tokens to the
 * listing and its JSON. The current time is passed in, so no status depends on the clock.
 */
#include "bridge/token_views.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "bridge/token_store.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// 2025-03-07 at the given time of day, with a zero offset so local fields equal UTC ones.
DateTime at(int h, int m, int s) { return DateTime{1741305600 + h * 3600 + m * 60 + s, 0, 0}; }

// Stored times have no seconds, so age counts in whole minutes: a use at 14:05 is 5 minutes old at
// 14:10:59 and still connected, but 6 at 14:11:00 and idle. A use slightly ahead of now is
// connected too. Revoked wins over recent use, and text that is no real time, such as 30 February,
// gives idle, while blank text gives waiting.
TEST(TokenViews, BotStatusByLastUse) {
  struct Case {
    bool revoked;
    std::optional<std::string> last_used;
    DateTime now;
    std::string status;
  } cases[] = {
      {true, "2025-03-07 14:09", at(14, 10, 0), "revoked"},
      {false, std::nullopt, at(14, 10, 0), "waiting"},
      {false, "   ", at(14, 10, 0), "waiting"},
      {false, "yesterday", at(14, 10, 0), "idle"},
      {false, "2025-03-07 14:05", at(14, 10, 59), "connected"},
      {false, " 2025-03-07 14:05 ", at(14, 10, 59), "connected"},
      {false, "2025-03-07 14:05", at(14, 11, 0), "idle"},
      {false, "2025-03-07 14:05", at(14, 4, 30), "connected"},
      {false, "2025-02-30 14:05", at(14, 4, 30), "idle"},
      {false, "2025-03-06 14:05", at(14, 4, 30), "idle"},
  };
  for (const Case& c : cases) {
    TokenRecord t{.id = "tok-1a2b3c4d", .scope = "read-write", .last_used = c.last_used, .revoked = c.revoked};
    EXPECT_EQ(bot_view(t, c.now).status, c.status) << c.last_used.value_or("none");
  }
}

TEST(TokenViews, ScopeCreateRightLegacyAndMaskedId) {
  struct Case {
    std::string scope;
    std::optional<bool> can_create;
    std::string shown_scope;
    bool shown_can_create;
  } scopes[] = {
      {"READWRITE", std::nullopt, "read-write", true}, {"admin", true, "read-only", false},
      {"read-write", false, "read-write", false},      {"read-write", true, "read-write", true},
      {"read-only", true, "read-only", false},
  };
  // An unknown scope such as "admin" is shown as read-only, and read-only overrides a can_create
  // of true. Without the flag, read-write may create.
  for (const Case& c : scopes) {
    const TokenView v = token_view(TokenRecord{.scope = c.scope, .can_create = c.can_create});
    EXPECT_EQ(v.scope, c.shown_scope) << c.scope;
    EXPECT_EQ(v.can_create, c.shown_can_create) << c.scope;
  }
  struct {
    std::optional<std::string> via;
    bool legacy;
  } vias[] = {{std::nullopt, true}, {"Connect-A-Bot", true}, {"connect-a-bot", false}};
  for (const auto& v : vias) EXPECT_EQ(bot_view(TokenRecord{.via = v.via}, at(0, 0, 0)).legacy, v.legacy);
  // Masking keeps the last four characters, not bytes: the four letters ÄÖÜß take eight bytes in
  // UTF-8. A shorter id is kept whole.
  struct {
    std::string id, masked;
  } ids[] = {{"tok-1a2b3c4d", "tok-3c4d"}, {"ab", "tok-ab"}, {"", "tok-"}, {"tok-xÄÖÜß", "tok-ÄÖÜß"}};
  for (const auto& i : ids) EXPECT_EQ(masked_token_id(i.id), i.masked) << i.id;
}

TEST(TokenViews, ListsKeepFileOrderAndJsonHasEveryMember) {
  TempDir dir;
  EXPECT_TRUE(token_views(dir.path()).empty());
  auto a = create_token(dir.path(), "A", "read-only", std::nullopt, {}, std::nullopt);
  auto b = create_token(dir.path(), "B", "read-write", std::nullopt, {"x"}, std::string(kViaConnectABot));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(revoke_token(dir.path(), a->view.id));
  const auto bots = bot_views(dir.path(), at(0, 0, 0));
  ASSERT_EQ(bots.size(), 2u);
  EXPECT_EQ(bots[0].status, "revoked");
  EXPECT_EQ(bots[1].token.id, b->view.id);
  const std::string json = json_compact(bot_view_json(bots[1]));
  EXPECT_EQ(json, "{\"id\":\"" + b->view.id +
                      "\",\"name\":\"B\",\"scope\":\"read-write\",\"can_create\":true,\"idrels\":[\"x\"],\"created\":\"" +
                      b->view.created +
                      "\",\"rotated\":null,\"last_used\":null,\"revoked\":false,\"status\":\"waiting\",\"legacy\":false,"
                      "\"masked_id\":\"tok-" +
                      b->view.id.substr(8) + "\"}");

  // The temporary stream closes at the end of this statement, so the broken JSON is on disk before
  // it is read. It gives empty lists, as a missing file does.
  std::ofstream(dir / ".ulvane" / "remote.json") << "{";
  EXPECT_TRUE(token_views(dir.path()).empty());
  EXPECT_TRUE(bot_views(dir.path(), at(0, 0, 0)).empty());
}

}  // namespace
}  // namespace ulvane
