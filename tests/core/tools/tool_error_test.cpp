/*
 * Pins how a CoreError is written as a JSON object and read back, and how a successful write is
 * reported. Errors go through error_json and error_from_json and must come back equal, objects
 * that don't fit fall back to an internal error or to empty fields, and the exact compact text
 * fixes key names and order.
 */
#include "core/tools/tool_error.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

TEST(ToolError, RoundTripsEveryKindAndKeepsMembersSorted) {
  // The checks below take errors[0] and errors[5] by position, so a new kind belongs at the end.
  const CoreError errors[] = {
      CoreError::not_found("No Idrel named 'x'."),
      CoreError::invalid("Bad input for idrel_log: missing field `text`."),
      CoreError::refused("That path points outside the Idrel."),
      CoreError::locked("Read-only."),
      CoreError::internal("History error: boom."),
      CoreError::make_conflict({"tasks.md", "", "now\n", "0123456789abcdef", "@@ -1 +1 @@\n"}),
  };
  for (const CoreError& e : errors) EXPECT_EQ(error_from_json(error_json(e)), e) << e.message;

  EXPECT_EQ(json_compact(error_json(errors[0])),
            R"({"error":"not_found","message":"No Idrel named 'x'.","ok":false})");
  EXPECT_EQ(json_compact(error_json(errors[5])),
            R"({"conflict":true,"current":"now\n","current_hash":"0123456789abcdef","diff":"@@ -1 +1 @@\n",)"
            R"("error":"conflict","message":"Conflict: tasks.md# changed since you read it. Nothing was written. )"
            R"(Merge your change into the current text and retry with base_hash 0123456789abcdef.","ok":false,)"
            R"("path":"tasks.md","section":""})");
}

TEST(ToolError, MalformedObjectsDegradeToInternal) {
  for (const char* text : {"null", "404", "\"not_found\"", "[1]", "{}"}) {
    EXPECT_EQ(error_from_json(*parse_json(text)), CoreError::internal("")) << text;
  }
  for (const char* text : {R"({"error":"NOT_FOUND","message":"m"})", R"({"error":"gone","message":"m"})",
                           R"({"error":404,"message":"m"})"}) {
    EXPECT_EQ(error_from_json(*parse_json(text)), CoreError::internal("m")) << text;
  }
  // The message of a conflict is built from its fields, so the incoming "kept?" is dropped, and
  // the number 7 given as path reads as an empty path.
  EXPECT_EQ(error_from_json(*parse_json(R"({"error":"conflict","message":"kept?","path":7})")),
            CoreError::make_conflict({}));
  EXPECT_EQ(error_from_json(*parse_json(R"({"error":"refused","message":null})")), CoreError::refused(""));
}

TEST(WriteReply, NullsArePresentAndKeysSorted) {
  EXPECT_EQ(json_compact(write_reply("site", "tasks.md", std::nullopt, "0123456789abcdef", std::nullopt)),
            R"({"hash":"0123456789abcdef","idrel":"site","ok":true,"path":"tasks.md","section":null,"undo_id":null})");
  Json r = write_reply("site", "log/2026-12.md", std::string("2026-12"), "h", std::string("abcdefabcdef"));
  // A key added after write_reply still sorts into place: task lands between section and undo_id.
  r["task"] = "T-001";
  EXPECT_EQ(json_compact(r),
            R"({"hash":"h","idrel":"site","ok":true,"path":"log/2026-12.md","section":"2026-12","task":"T-001",)"
            R"("undo_id":"abcdefabcdef"})");
}

}  // namespace
}  // namespace ulvane
