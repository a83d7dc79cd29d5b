/*
 * Runs the token and bot operations by name through app_command against a sandboxed app, and
 * checks both the JSON answers and what ends up on disk. The fixture holds one sandbox and one app
 * per test; op gives the raw answer for expected refusals, while ok unwraps one that must succeed.
 * The first test carries a single token through create, update, rotate and revoke, so its steps
 * depend on their order. The second lists two tokens, then spoils the state file to compare how
 * listing and creating react.
 */
#include "appkit/token_ops.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "appkit/app_command.hpp"
#include "appkit/app_fixture.hpp"
#include "core/formats/library_layout.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;

// Every file under the folder that holds `text`.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& text) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error code keeps the walk from throwing when a folder can't be opened or advanced: the
  // iterator turns into the end iterator and the loop stops with what it has found so far.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.find(text) != std::string::npos) out.push_back(it->path());
  }
  return out;
}

class TokenOps : public ::testing::Test {
 protected:
  AppAnswer op(std::string_view name, Json args) { return app_command(*app_, name, args); }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failure
  // the caller gets a null Json and the test goes on.
  Json ok(std::string_view name, Json args) {
    AppAnswer a = op(name, std::move(args));
    EXPECT_TRUE(a) << name << ": " << (a ? "" : a.error());
    return a ? *a : Json();
  }
  // Declared before app_, whose initializer calls it; members are also destroyed in reverse, so
  // the fixture lets go of the app before the sandbox goes.
  testing::AppSandbox sandbox_;
  std::shared_ptr<AppCore> app_ = sandbox_.app();
};

TEST_F(TokenOps, CreateUpdateRevokeRotateAsTheStoreSays) {
  fs::create_directories(sandbox_.lib);
  const Json made = ok("token_create", Json{{"name", "Grok Bot"}, {"bot", true}});
  const Json token = made["token"];
  EXPECT_EQ(token["scope"], "read-write");
  EXPECT_EQ(token["can_create"], true);
  EXPECT_EQ(token["revoked"], false);
  EXPECT_EQ(made["note"], "Copy it now: Ulvane stores only a hash and can't show it again.");
  // Kept for the whole test: rotation has to give a different secret, and the disk and the
  // activity list are searched for this one at the end.
  const std::string secret = made["secret"];
  EXPECT_EQ(secret.size(), 52u);
  const std::string id = token["id"];
  EXPECT_EQ(token.size(), 9u);  // no salt, hash or secret in the view

  struct Case {
    const char* step;
    std::string name;
    Json args;
    std::string error;  // empty: succeeds
  };
  // These rows need the first token still active. "grok bot" collides with "Grok Bot" because
  // names are compared without case, and the message quotes the stored spelling and scope.
  const std::vector<Case> refusals = {
      {"no name", "token_create", {{"scope", "read-only"}}, "'name' is missing."},
      {"name not a text", "token_create", {{"name", 5}}, "'name' is missing."},
      {"blank name", "token_create", {{"name", "  "}}, "Give the token a device or bot name, e.g. Grok Bot."},
      {"empty scope", "token_create", {{"name", "X"}, {"scope", ""}}, "scope must be read-only or read-write."},
      {"duplicate in other case", "token_create", {{"name", "grok bot"}},
       "A token named \"Grok Bot\" already exists (read-write). Change its scope, Rotate it for a new secret, or "
       "Revoke it first, or use another name."},
      {"update without id", "token_update", {{"scope", "read-only"}}, "'id' is missing."},
      {"update of an unknown id", "token_update", {{"id", "tok-00000000"}}, "No active token tok-00000000."},
      {"revoke of an unknown id", "token_revoke", {{"id", "tok-00000000"}}, "No token tok-00000000."},
      {"rotate without id", "token_rotate", nullptr, "'id' is missing."},
  };
  for (const Case& c : refusals) {
    AppAnswer got = op(c.name, c.args);
    // ASSERT, since error() may only be read when the answer holds no value.
    ASSERT_FALSE(got) << c.step << ": " << got->dump();
    EXPECT_EQ(got.error(), c.error) << c.step;
  }

  // Only id: as it was; idrels given are not read; scope and right as given.
  EXPECT_EQ(ok("token_update", Json{{"id", id}, {"idrels", {"home-lab"}}})["token"], token);
  // The text "no" is accepted for can_create and comes out as false; it is neither refused nor
  // ignored.
  const Json changed = ok("token_update", Json{{"id", id}, {"scope", "read-only"}, {"can_create", "no"}})["token"];
  EXPECT_EQ(changed["scope"], "read-only");
  EXPECT_EQ(changed["can_create"], false);
  EXPECT_EQ(changed["idrels"], token["idrels"]);

  const Json rotated = ok("token_rotate", Json{{"id", id}});
  EXPECT_EQ(rotated["note"], "The old token stopped working. Copy the new one now.");
  EXPECT_NE(rotated["secret"], secret);
  EXPECT_TRUE(rotated["token"]["rotated"].is_string());

  EXPECT_EQ(ok("token_revoke", Json{{"id", id}})["token"]["revoked"], true);
  // The id still exists after the revoke, but rotation takes active tokens only, so it is refused
  // with the same kind of message as updating an unknown id.
  EXPECT_EQ(op("token_rotate", Json{{"id", id}}), std::unexpected("No active token " + id + "."));
  // Revoked, its name is free again.
  const Json again = ok("token_create", Json{{"name", "GROK BOT"}, {"scope", "read-only"}, {"idrels", {" home-lab ", 3, ""}}});
  EXPECT_EQ(again["token"]["scope"], "read-only");
  // From " home-lab ", 3 and "" one entry remains: the text is trimmed, and the number and the
  // empty text are dropped without an error.
  EXPECT_EQ(again["token"]["idrels"], (Json::array({"home-lab"})));

  // The secrets are in their answers only.
  for (const std::string& s : {secret, rotated["secret"].get<std::string>(), again["secret"].get<std::string>()}) {
    // Searches the whole temporary folder and not just the library, so a secret written to any
    // other file in the sandbox would be found too.
    EXPECT_EQ(files_holding(sandbox_.box.tmp.path(), s), std::vector<fs::path>{}) << s;
  }
  const Json activity = ok("activity", Json::object());
  for (const Json& e : activity["events"]) EXPECT_EQ(e.dump().find(secret), std::string::npos);
}

TEST_F(TokenOps, BotListShowsTheFlowAndReadsAnUnreadableFileAsEmpty) {
  fs::create_directories(sandbox_.lib);
  ok("token_create", Json{{"name", "Legacy"}});
  ok("token_create", Json{{"name", "Grok Bot"}, {"bot", true}});
  const Json list = ok("bot_list", Json{{"x", 1}});
  ASSERT_EQ(list["bots"].size(), 2u);
  // Bots come in the order they were created: the token made without the bot flag is first and is
  // marked legacy.
  EXPECT_EQ(list["bots"][0]["legacy"], true);
  EXPECT_EQ(list["bots"][1]["legacy"], false);
  EXPECT_EQ(list["bots"][1]["status"], "waiting");
  EXPECT_EQ(list["bots"][1]["masked_id"].get<std::string>().size(), 8u);
  EXPECT_EQ(list["bots"][1].size(), 12u);
  EXPECT_EQ(list["connected_within_minutes"], 5);
  EXPECT_EQ(list["now"].get<std::string>().size(), 16u);  // %Y-%m-%d %H:%M

  // The temporary stream is closed at the end of this statement, so the broken text is on disk
  // before the next operation reads the file.
  std::ofstream(state_file(sandbox_.lib, "remote.json")) << "{not json";
  const Json empty = ok("bot_list", Json::object());
  EXPECT_EQ(empty["bots"], Json::array());
  EXPECT_EQ(empty["connected_within_minutes"], 5);
  // Listing treats the broken file as empty, but creating must refuse: a write based on that empty
  // view would replace whatever the file still holds.
  auto refused = op("token_create", Json{{"name", "Other"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("can't be read"), std::string::npos) << refused.error();
  std::ifstream in(state_file(sandbox_.lib, "remote.json"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{not json");
}

}  // namespace
}  // namespace ulvane
