/*
 * Checks how the setup_prompts operation chooses its Idrel and builds its answer, without a real
 * Library. A RecordingLibrary answers idrel_list and idrel_catch_up from the case's data and
 * records both, so a case pins the exact calls sent as well as the result. The list is asked for
 * when no Idrel text was given, and the catch-up follows once an Idrel is known.
 */
#include "appkit/setup_prompts_op.hpp"

#include <gtest/gtest.h>

#include "appkit/app_command.hpp"
#include "appkit/recording_library.hpp"
#include "appkit/setup_prompts.hpp"

namespace ulvane {
namespace {

using testing::RecordingLibrary;
using testing::SentCall;

TEST(SetupPromptsOp, TheIdrelTheAgentsAndTheCatchUp) {
  const Json two{{"idrels", Json::array({Json{{"id", "home-lab"}}, Json{{"id", "recipe-box"}}})}};
  const std::string primer = "Project: home-lab\nKeep me updated: at the end\nmore";
  const SentCall list{"tool", "idrel_list", Json::object()};
  auto catch_up = [](const char* id) { return SentCall{"tool", "idrel_catch_up", {{"idrel", id}, {"for", "paste"}}}; };
  struct Case {
    const char* name;
    Json list_reply;  // null: idrel_list fails
    Json args;
    // Null means that no Idrel was found, and then "chat" is null too. An empty text is different:
    // it counts as a given Idrel and gets its catch-up.
    Json want_idrel;
    std::vector<SentCall> sent;
    // The two failures differ: a failed list still gives an answer without an Idrel, while a
    // failed catch-up fails the whole operation with its own text.
    std::string error;  // the catch-up's text, when it fails
  };
  const std::vector<Case> cases = {
      {"the first listed Idrel", two, Json::object(), "home-lab", {list, catch_up("home-lab")}, ""},
      {"a number counts as absent", two, {{"idrel", 7}}, "home-lab", {list, catch_up("home-lab")}, ""},
      {"the given Idrel, no list", two, {{"idrel", "recipe-box"}}, "recipe-box", {catch_up("recipe-box")}, ""},
      {"an empty text is given too", two, {{"idrel", ""}}, "", {catch_up("")}, ""},
      {"an empty Library", Json{{"idrels", Json::array()}}, Json::object(), nullptr, {list}, ""},
      {"a list of odd shape", Json{{"idrels", Json::array({5})}}, nullptr, nullptr, {list}, ""},
      {"a failed list", nullptr, Json::object(), nullptr, {list}, ""},
      {"an unknown Idrel fails with the catch-up's text", two, {{"idrel", "gone"}}, nullptr, {catch_up("gone")},
       "Idrel 'gone' not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto library = std::make_shared<RecordingLibrary>();
    // Captures the case by reference, which holds because library and app both end within this
    // round of the loop.
    library->reply = [&](const SentCall& s) -> Result<Json> {
      if (s.target == "idrel_list") {
        if (c.list_reply.is_null()) return fail(CoreError::internal("down"));
        return c.list_reply;
      }
      // Reached for the catch-up alone, as the list has returned above.
      if (s.args["idrel"] == "gone") return fail(CoreError::not_found("Idrel 'gone' not found."));
      return Json{{"primer", primer}};
    };
    auto app = testing::recorded_app(library);
    AppAnswer got = app_command(*app, "setup_prompts", c.args);
    EXPECT_EQ(library->sent(), c.sent);
    if (!c.error.empty()) {
      EXPECT_EQ(got, std::unexpected(c.error));
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["idrel"], c.want_idrel);
    EXPECT_EQ((*got)["url"], nullptr);  // remote access is off
    EXPECT_EQ((*got)["chat"], c.want_idrel.is_null() ? Json(nullptr) : Json(keep_me_updated_text(primer)));
    const Json& agents = (*got)["agent"];
    ASSERT_EQ(agents.size(), 4u);
    EXPECT_EQ(agents["cursor"]["name"], "Cursor agent");
    EXPECT_EQ(agents["cursor"]["rules_file"], ".cursor/rules/ulvane.mdc");
    EXPECT_EQ(agents["gemini"]["rules_file"], "GEMINI.md");
    // Stays empty when no Idrel was found, so the expected prompt is then the one with the
    // placeholder.
    std::optional<std::string> idrel;
    if (c.want_idrel.is_string()) idrel = c.want_idrel.get<std::string>();
    EXPECT_EQ(agents["codex"]["prompt"], *agent_setup_text("codex", app->mcp_exe, app->library, idrel));
    // Exactly idrel, url, chat and agent: a key added to the answer must be added here too.
    EXPECT_EQ((*got).size(), 4u);
  }
}

}  // namespace
}  // namespace ulvane
