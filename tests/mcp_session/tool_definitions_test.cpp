/*
 * Feeds an initialize and a tools/list request through an McpServer over string streams and checks
 * the served list against a table of names and read-only flags. Each served schema must equal the
 * one tool_input_schema gives for that name, so the two can't drift apart. Order counts: tools
 * come in table order, and the members of each tool in one fixed order.
 */
#include "mcp_session/tool_definitions.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "core/tools/input_schemas.hpp"
#include "mcp_session/fake_session_library.hpp"
#include "mcp_session/mcp_server.hpp"

namespace ulvane {
namespace {

TEST(ToolDefinitions, TheListAsToolsListServesIt) {
  const std::pair<const char*, bool> expected[] = {
      {"idrel_list", true},     {"idrel_brief", true},     {"idrel_search", true},       {"idrel_read", true},
      {"idrel_note", false},    {"idrel_update", false},   {"idrel_write", false},       {"idrel_log", false},
      {"idrel_decide", false},  {"task_add", false},       {"task_list", true},          {"task_claim", false},
      {"task_update", false},   {"task_complete", false},  {"idrel_handoff", false},     {"idrel_create", false},
      {"idrel_history", true},  {"idrel_ingest_chat", false}, {"idrel_catch_up", true},  {"idrel_ping", true},
      {"idrel_recall", true},   {"idrel_focus", true},     {"idrel_compress", false},
  };
  McpServer server({"p1-1", std::nullopt, build_tool_list()}, std::make_shared<testing::FakeSessionLibrary>());
  // Each message must end in a newline of its own, since the raw strings hold none. The cursor is
  // sent to show that the whole list still comes back in one answer.
  std::istringstream in(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"c","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"ignored"}})"
      "\n");
  std::ostringstream out;
  server.serve(in, out);
  std::istringstream lines(out.str());
  std::string line, list_line;
  while (std::getline(lines, line)) {
    // The output also holds other answers, so the list is picked by its id. With no match the line
    // stays empty and the parse below throws.
    if (line.starts_with(R"({"jsonrpc":"2.0","id":2,)")) list_line = line;
  }
  // Declared member order survives on the wire: read it back in that order.
  const OrderedJson answer = OrderedJson::parse(list_line);
  const OrderedJson& tools = answer["result"]["tools"];
  ASSERT_EQ(tools.size(), 23u);
  EXPECT_FALSE(answer["result"].contains("nextCursor"));
  for (size_t i = 0; i < 23; ++i) {
    const OrderedJson& t = tools[i];
    std::vector<std::string> keys;
    for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema", "annotations"}));
    EXPECT_EQ(t["name"], expected[i].first);
    EXPECT_EQ(json_compact(t["annotations"]),
              std::string(R"({"readOnlyHint":)") + (expected[i].second ? "true" : "false") +
                  R"(,"destructiveHint":false,"openWorldHint":false})");
    // Converting to Json sorts the members, so unlike the checks above this one ignores their
    // order.
    EXPECT_EQ(Json(t["inputSchema"]), *tool_input_schema(expected[i].first)) << expected[i].first;
    EXPECT_FALSE(t["description"].get<std::string>().empty());
  }
}

}  // namespace
}  // namespace ulvane
