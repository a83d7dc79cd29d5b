/*
 * Checks how a tool's reply becomes the text of a call result, and how a failed call is wrapped as
 * a result instead of a protocol error.
 */
#include "mcp_session/tool_results.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

TEST(ToolResults, TextTable) {
  struct Case {
    std::string tool;
    std::string reply;
    std::string text;
  };
  // Hints are added only when the list holds strings: [1,null] leaves none, so the heading and the
  // final newline are dropped too. A brief that is not a string (7) falls back to the whole reply
  // as JSON with sorted members. idrel_read takes that path even though its reply has a text
  // member.
  const Case cases[] = {
      {"idrel_brief", R"({"brief":"B","hints":["one","two"]})", "B\nHints:\n- one\n- two\n"},
      {"idrel_brief", R"({"brief":"B","hints":[]})", "B"},
      {"idrel_brief", R"({"brief":"B"})", "B"},
      {"idrel_brief", R"({"brief":"B","hints":[1,null]})", "B"},
      {"idrel_brief", R"({"brief":"B","hints":"x"})", "B"},
      {"idrel_brief", R"({"brief":7,"ok":true})", R"({"brief":7,"ok":true})"},
      {"idrel_catch_up", R"({"primer":"P","hints":["h"],"session_id":"s"})", "P\nHints:\n- h\n"},
      {"idrel_recall", R"({"text":"R"})", "R"},
      {"idrel_focus", R"({"text":"F","first_call_brief":{"idrel":"a"}})", "F"},
      {"idrel_ping", R"({"ok":true,"b":"ü","a":[1]})", R"({"a":[1],"b":"ü","ok":true})"},
      {"idrel_read", R"({"text":"not the text","ok":true})", R"({"ok":true,"text":"not the text"})"},
      {"idrel_recall", R"(["not","an","object"])", R"(["not","an","object"])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_result_text(c.tool, Json::parse(c.reply)), c.text) << c.tool << " " << c.reply;
  }
}

TEST(ToolResults, ErrorBecomesAToolResult) {
  // The same error object appears twice, once as escaped JSON inside the text and once as
  // structuredContent.
  const OrderedJson r = tool_call_result("idrel_log", fail(CoreError::locked("Another server writes.")));
  EXPECT_EQ(json_compact(r),
            R"({"content":[{"type":"text","text":"{\"error\":\"locked\",\"message\":\"Another server writes.\",)"
            R"(\"ok\":false}"}],"structuredContent":{"error":"locked","message":"Another server writes.","ok":false},)"
            R"("isError":true})");
}

}  // namespace
}  // namespace ulvane
