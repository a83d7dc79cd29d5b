// The bridge between the shell and its pages, driven from a test page on the shell's own origin (the
// program's twin on tests/fixtures/app-pages). The page prints one "TEST <name> <json>" console line
// per finding and ends the run through ui_ready.
#include <gtest/gtest.h>

#include "app/bridge_message.hpp"
#include "core/base/json_text.hpp"
#include "x_session.hpp"

namespace ulvane::app::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTestPages = std::string(ULVANE_BINARY_DIR) + "/ulvane_app_testpages";

// The finding `name` of the page's output; a missing one is null.
Json finding(const std::string& out, const std::string& name) {
  const std::string mark = "TEST " + name + " ";
  auto at = out.find(mark);
  if (at == std::string::npos) return nullptr;
  auto start = at + mark.size();
  return Json::parse(out.substr(start, out.find('\n', start) - start));
}

TEST(Bridge, TestPageFindings) {
  XSession x;
  ProgramRun r = run_program({kTestPages, "--library", (x.folder() / "library").string(), "--smoke"}, x.env(), 120s);
  ASSERT_EQ(r.code, 0) << r.out;
  // The page policy blocks the inline script; the page's module runs.
  EXPECT_EQ(finding(r.out, "inline-ran"), false) << r.out;
  auto state = finding(r.out, "ui_state");
  EXPECT_EQ(state["ok"]["demo"], false) << state;
  EXPECT_EQ(state["ok"]["autostart"], false) << state;
  // A refusal reaches the page as an Error whose message is the text.
  EXPECT_EQ(finding(r.out, "unknown"), (Json{{"error", "Command Ui_set not found"}, {"isError", true}}));
  EXPECT_EQ(finding(r.out, "op")["error"], "Unknown app command 'nope'.");
  EXPECT_TRUE(finding(r.out, "bad-arg")["error"].get<std::string>().starts_with(
      "invalid args `tiles` for command `ui_ready`: "));
  EXPECT_EQ(finding(r.out, "other-shape")["error"], std::string(kBridgeRefused));
  EXPECT_EQ(finding(r.out, "label"), (Json{{"ok", "main"}}));
  EXPECT_EQ(finding(r.out, "event-whole"), true);
  EXPECT_EQ(finding(r.out, "window-open"), true);
  EXPECT_EQ(finding(r.out, "fetch-elsewhere"), true);
  EXPECT_EQ(finding(r.out, "fetch-self"), 200);
  auto violations = finding(r.out, "violations");
  ASSERT_TRUE(violations.is_array()) << r.out;
  bool script = false, connect = false;
  for (const auto& v : violations) {
    script = script || v.get<std::string>().starts_with("script-src");
    connect = connect || v == "connect-src";
  }
  EXPECT_TRUE(script) << violations;
  EXPECT_TRUE(connect) << violations;
  EXPECT_EQ(finding(r.out, "frame-stayed"), true);
  EXPECT_EQ(finding(r.out, "navigation-stayed"), true);
  // The smoke report of the test page closes the output.
  auto report = r.out.substr(r.out.rfind("\n{\n") + 1);
  EXPECT_EQ(Json::parse(report)["tab"], "test");
}

}  // namespace
}  // namespace ulvane::app::testing
