/*
 * Checks the text diff shown for a planned config change, from the file as it is to the file after
 * connecting. Each row builds a plan in memory and compares the whole output, so no file is read
 * or written.
 */
#include "connect/change_preview.hpp"

#include <gtest/gtest.h>

namespace ulvane::connect {
namespace {

// An absent before means the file doesn't exist yet, which the diff shows as "(missing)" and an
// old range of 0,0.
ConnectPlan plan(std::optional<std::string> before, std::string after) {
  return ConnectPlan{ToolId::cursor, "/home/ada/.cursor/mcp.json", std::move(before), std::move(after)};
}

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(i) + "\n";
  return s;
}

TEST(ChangePreview, Diffs) {
  const std::string now = "--- /home/ada/.cursor/mcp.json (now)\n+++ /home/ada/.cursor/mcp.json (after connect)\n";
  struct Case {
    ConnectPlan plan;
    std::string want;
  };
  const Case cases[] = {
      {plan("{}\n", "{}\n"), ""},
      {plan(std::nullopt, "{\n}\n"),
       "--- /home/ada/.cursor/mcp.json (missing)\n+++ /home/ada/.cursor/mcp.json (after connect)\n"
       "@@ -0,0 +1,2 @@\n+{\n+}\n"},
      {plan("{\r\n  \"a\": 1\r\n}\r\n", "{\r\n  \"a\": 1,\r\n  \"b\": 2\r\n}\r\n"),
       now + "@@ -1,3 +1,4 @@\n {\r\n-  \"a\": 1\r\n+  \"a\": 1,\r\n+  \"b\": 2\r\n }\r\n"},
      {plan("{}", "{\"a\": 1}"),
       now + "@@ -1 +1 @@\n-{}\n\\ No newline at end of file\n+{\"a\": 1}\n\\ No newline at end of file\n"},
      // Changes 6 unchanged lines apart share a hunk; 7 apart they are two.
      {plan(numbered(1, 12), "1\nTWO\n" + numbered(3, 8) + "NINE\n" + numbered(10, 12)),
       now + "@@ -1,12 +1,12 @@\n 1\n-2\n+TWO\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+NINE\n 10\n 11\n 12\n"},
      {plan(numbered(1, 13), "1\nTWO\n" + numbered(3, 9) + "TEN\n" + numbered(11, 13)),
       now + "@@ -1,5 +1,5 @@\n 1\n-2\n+TWO\n 3\n 4\n 5\n@@ -7,7 +7,7 @@\n 7\n 8\n 9\n-10\n+TEN\n 11\n 12\n 13\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_diff(c.plan), c.want) << c.want;
}

}  // namespace
}  // namespace ulvane::connect
