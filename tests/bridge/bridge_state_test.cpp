/*
 * Checks what the bridge shows a client about tools: the list built from the tool table, and the
 * result object made from a reply or an error. BackendLibrary then puts a real Backend behind the
 * tool-call callback, so the same conversion runs on genuine replies. That last test also follows
 * ownership, from the shared library through the callback to the state and to a copy of the
 * callback that outlives it.
 */
#include "bridge/bridge_state.hpp"

#include <gtest/gtest.h>

#include "core/access/backend.hpp"
#include "core/tools/tool_table.hpp"
#include "mcp_session/session_library.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane {
namespace {

using testing::TempDir;

TEST(BridgeState, ToolListFollowsTheToolTable) {
  auto state = new_bridge_state("/lib", 47800, {});
  ASSERT_EQ(state->tool_list.size(), kToolCount);
  int writes = 0;
  for (std::size_t i = 0; i < kToolCount; ++i) {
    // The list keeps the order of the table, so one index serves both.
    const Json& def = state->tool_list[i];
    EXPECT_EQ(def["name"], TOOLS[i].name);
    EXPECT_EQ(def["description"], TOOLS[i].description);
    EXPECT_EQ(def["annotations"], (Json{{"destructiveHint", false}, {"openWorldHint", false},
                                        {"readOnlyHint", !is_write_tool(TOOLS[i].name)}}));
    EXPECT_EQ(def["inputSchema"]["type"], "object");
    writes += def["annotations"]["readOnlyHint"] == false;
    std::vector<std::string> keys;
    for (const auto& [k, v] : def.items()) keys.push_back(k);
    // Comparing the whole key list makes an extra or missing field fail, not just a wrong value.
    EXPECT_EQ(keys, (std::vector<std::string>{"annotations", "description", "inputSchema", "name"}));
  }
  // Pins the number of write tools, so a tool added to or moved between the groups must be counted
  // here too.
  EXPECT_EQ(writes, 13);
}

// The text is one chosen string field for some tools and the whole reply as compact JSON
// otherwise. A primer of 5 is no string, so it falls back to {"primer":5}; idrel_log has no chosen
// field, so even its "text" stays inside the JSON.
TEST(BridgeState, ReplyTextPickAndErrorForm) {
  const Json hints = Json::array({"call idrel_log"});
  struct Case {
    std::string tool;
    Json reply;
    std::string text;
  } cases[] = {
      {"idrel_catch_up", Json{{"primer", "P"}, {"hints", hints}}, "P"},
      {"idrel_catch_up", Json{{"primer", 5}}, R"({"primer":5})"},
      {"idrel_catch_up", Json{{"ok", true}}, R"({"ok":true})"},
      {"idrel_recall", Json{{"text", "R"}, {"hints", hints}}, "R"},
      {"idrel_focus", Json{{"text", "F"}}, "F"},
      {"idrel_brief", Json{{"brief", "B"}}, "B"},
      {"idrel_log", Json{{"text", "not used"}, {"ok", true}}, R"({"ok":true,"text":"not used"})"},
  };
  for (const Case& c : cases) {
    const Json r = bridge_tool_result(c.tool, c.reply);
    // structuredContent keeps the full reply, hints included, even where the text shows one field
    // of it.
    EXPECT_EQ(r, (Json{{"content", Json::array({Json{{"text", c.text}, {"type", "text"}}})},
                       {"isError", false},
                       {"structuredContent", c.reply}}))
        << c.tool;
  }
  const CoreError conflict = CoreError::make_conflict({"tasks.md", "Open", "now", "abc", "-x\n+y\n"});
  const Json failed = bridge_tool_result("idrel_update", fail(conflict));
  EXPECT_EQ(failed["isError"], true);
  const Json& error = failed["structuredContent"];
  EXPECT_EQ(error["ok"], false);
  EXPECT_EQ(error["error"], "conflict");
  EXPECT_EQ(error["path"], "tasks.md");
  EXPECT_EQ(error["current_hash"], "abc");
  EXPECT_EQ(error["diff"], "-x\n+y\n");
  EXPECT_EQ(Json::parse(failed["content"][0]["text"].get<std::string>()), error);
}

// The Library side as ulvane-mcp wires it: the process's real Backend.
class BackendLibrary final : public SessionLibrary {
 public:
  explicit BackendLibrary(const std::string& library) : backend_(library, "ulvane-test") {}
  // Nothing is left to open, because the constructor has already built the backend.
  Status open() override { return {}; }
  Result<Json> route_call(const std::string& tool, const Json& arguments, const Caller& caller) override {
    return backend_.route_call(tool, arguments, caller);
  }
  Result<std::vector<ResourceFile>> route_resources() override { return std::vector<ResourceFile>{}; }
  Result<Json> route_resource_read(const ResourceFile& file, const Caller& caller) override {
    return backend_.route_resource_read({file.first, file.second}, caller);
  }
  Status route_connected(const Caller&) override { return {}; }
  void release() override { backend_.release(); }

 private:
  Backend backend_;
};

TEST(BridgeState, ToolCallsReachARealBackendAndOutliveTheState) {
  TempDir dir;
  auto library = std::make_shared<BackendLibrary>(dir.path().string());
  auto state = new_bridge_state(dir.path(), 47800, tool_call_callback(library));
  // The weak pointer observes the library without keeping it alive. After the reset below, the
  // callback held by the state is what owns it.
  std::weak_ptr<SessionLibrary> watch = library;
  library.reset();
  const Caller caller = with_session(caller_new("Grok Bot (remote)"), "remote-tok-1a2b3c4d");
  ToolCallback call = state->tool_call;
  // From here the copied callback alone must keep the library usable.
  state.reset();
  auto created = call("idrel_create", Json{{"title", "Alpha"}}, caller);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ((*created)["idrel"], "alpha");
  auto logged = call("idrel_log", Json{{"idrel", "alpha"}, {"kind", "did"}, {"text", "wired the bridge"}}, caller);
  ASSERT_TRUE(logged) << logged.error().message;
  EXPECT_EQ(bridge_tool_result("idrel_log", *logged)["content"][0]["text"], json_compact(*logged));
  auto missing = call("idrel_read", Json{{"idrel", "nope"}, {"path", "idrel.md"}}, caller);
  ASSERT_FALSE(missing);
  EXPECT_EQ(bridge_tool_result("idrel_read", missing)["isError"], true);
  // Dropping the last copy must free the library; a leftover reference, such as a cycle, would
  // keep watch from expiring.
  call = nullptr;
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace ulvane
