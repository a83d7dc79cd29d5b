/*
 * Checks how a token's Idrel list and scope decide what it may reach, and the exact wording a
 * refused caller gets. One table feeds the same name to two lookups, one that answers yes or no
 * for an id and one that returns the matching list entry, so their differences show side by side.
 * The message tests compare whole strings, so a change of wording in the bridge has to be made
 * here as well.
 */
#include "bridge/token_access.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

TEST(TokenAccess, ListRules) {
  struct Case {
    std::vector<std::string> list;
    std::string name;
    bool allows;                       // token_allows_idrel with the name as an id
    std::optional<std::string> entry;  // token_list_entry_for with the name
  } cases[] = {
      {{"*"}, "anything", true, std::nullopt},
      {{" * "}, "anything", false, std::nullopt},
      {{"My Project"}, "my-project", true, "My Project"},
      {{"My Project"}, "  my project ", false, "My Project"},
      {{" My Project "}, "MY PROJECT", true, "My Project"},
      {{"--!"}, "--!", true, "--!"},
      {{"--!"}, "", false, std::nullopt},
      {{"!!"}, "??", false, std::nullopt},
      {{}, "alpha", false, std::nullopt},
      {{"beta", "Alpha"}, "alpha", true, "Alpha"},
  };
  for (const Case& c : cases) {
    const TokenRecord t{.idrels = c.list};
    EXPECT_EQ(token_allows_idrel(t, c.name), c.allows) << ::testing::PrintToString(c.list) << " " << c.name;
    EXPECT_EQ(token_list_entry_for(t, c.name), c.entry) << ::testing::PrintToString(c.list) << " " << c.name;
  }
  // One exact "*" anywhere in the list lifts the limit. With blanks around it, it is an ordinary
  // entry and the token stays limited.
  EXPECT_FALSE(token_is_list_limited(TokenRecord{.idrels = {"a", "*"}}));
  EXPECT_TRUE(token_is_list_limited(TokenRecord{.idrels = {" * "}}));
  // An unset can_create means yes for a read-write token. An explicit false takes the right away,
  // and a read-only scope wins even over an explicit true.
  EXPECT_TRUE(token_can_create(TokenRecord{.scope = "Read Write"}));
  EXPECT_FALSE(token_can_create(TokenRecord{.scope = "read-write", .can_create = false}));
  EXPECT_FALSE(token_can_create(TokenRecord{.scope = "read-only", .can_create = true}));
}

TEST(TokenAccess, RefusalTexts) {
  EXPECT_EQ(read_only_message("Bot", "idrel_log"),
            "The token \"Bot\" is read-only, so it can't call idrel_log. It needs write access (read-write). To allow "
            "it, open Ulvane > Connect > Remote and set this token to read-write; the bot keeps the same token.");
  // idrel_create gets its own text, since write access alone would not be enough: the create right
  // has to be named too.
  EXPECT_EQ(read_only_message("Bot", "idrel_create"),
            "The token \"Bot\" is read-only, so it can't create Idrels. Creating one needs write access (read-write) "
            "and \"can create Idrels\". To allow it, open Ulvane > Connect > Remote and set this token to read-write + "
            "create Idrels; the bot keeps the same token.");
  EXPECT_EQ(not_created_and_cannot_create_message("Alpha", no_create_right_message("Bot")),
            "The Idrel \"Alpha\" doesn't exist yet. The token \"Bot\" has write access but not \"can create Idrels\", "
            "so it can't create Idrels. To allow it, open Ulvane > Connect > Remote and set this token to read-write + "
            "create Idrels.");
  EXPECT_EQ(focus_needs_project_message("Bot"),
            "The token \"Bot\" can use only the Idrels on its list, so idrel_focus needs project: pass the name of one "
            "of them (idrel_list shows them).");
  EXPECT_EQ(listed_not_created_message("Alpha"),
            "The Idrel \"Alpha\" is on this token's list but doesn't exist yet. Call idrel_focus with project "
            "\"Alpha\" or idrel_create with title \"Alpha\" to create it, then fill it.");

  // 100 characters with line breaks: one line, the first 80 kept, nothing added at the cut.
  std::string name;
  // Each piece is 10 characters but 11 bytes. A cut at 80 bytes would stop after 73 characters, so
  // this input tells a count of characters from a count of bytes.
  for (int i = 0; i < 10; ++i) name += "ab\ncdéfghi";
  std::string expected_name;
  for (int i = 0; i < 10; ++i) expected_name += "ab cdéfghi";
  expected_name = expected_name.substr(0, 80 + 8);  // "é" takes two bytes in each of 8 pieces
  EXPECT_EQ(not_on_list_message("Bot", name),
            "The token \"Bot\" can't use the Idrel \"" + expected_name +
                "\": it isn't on this token's Idrel list. To allow it, open Ulvane > Connect > Remote and add that Idrel "
                "to this token (or use one of the Idrels it already has; idrel_list shows them).");

  // The caller sees HTTP 200 with the error in the result, while audit_status carries 403
  // separately. The "not_created_yet" answer below sets no audit status.
  const BridgeResponse refused = refused_response(3, "No.");
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.audit_status, std::optional<std::uint16_t>(403));
  EXPECT_EQ(Json::parse(refused.body)["result"]["structuredContent"]["error"], "refused");
  const BridgeResponse later = not_created_yet_response(3, "Alpha");
  EXPECT_FALSE(later.audit_status.has_value());
  EXPECT_EQ(Json::parse(later.body)["result"]["structuredContent"]["error"], "not_created_yet");
}

}  // namespace
}  // namespace ulvane
