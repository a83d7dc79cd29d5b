// The bridge between the shell and its pages, driven from a test page on the shell's own origin (the
// program's twin on tests/fixtures/app-pages). The page ends the run through ui_ready with its findings,
// one JSON object by name, as the report's `tab`.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/bridge_message.hpp"
#include "core/base/json_text.hpp"
#include "x_session.hpp"

namespace ulvane::app::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTestPages = std::string(ULVANE_BINARY_DIR) + "/ulvane_app_testpages";

TEST(Bridge, TestPageFindings) {
  XSession x;
  ProgramRun r = run_program({kTestPages, "--library", (x.folder() / "library").string(), "--smoke"}, x.env(), 120s);
  ASSERT_EQ(r.code, 0) << r.out;
  // The smoke report closes the output; its tab carries the page's findings.
  auto at = r.out.rfind("{\n  \"demo\"");
  ASSERT_NE(at, std::string::npos) << r.out;
  Json report = Json::parse(r.out.substr(at), nullptr, false);
  ASSERT_TRUE(report.is_object() && report["tab"].is_string()) << r.out;
  Json found = Json::parse(report["tab"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(found.is_object()) << report;
  auto finding = [&](const char* name) { return found.contains(name) ? found[name] : Json(nullptr); };
  EXPECT_EQ(finding("exception"), nullptr);
  // The page policy blocks the inline script; the page's module runs.
  EXPECT_EQ(finding("inline-ran"), false) << found;
  auto state = finding("ui_state");
  EXPECT_EQ(state["ok"]["demo"], false) << state;
  EXPECT_EQ(state["ok"]["autostart"], false) << state;
  // A refusal reaches the page as an Error whose message is the text.
  EXPECT_EQ(finding("unknown"), (Json{{"error", "Command Ui_set not found"}, {"isError", true}}));
  EXPECT_EQ(finding("op")["error"], "Unknown app command 'nope'.");
  EXPECT_TRUE(finding("bad-arg")["error"].get<std::string>().starts_with("invalid args `tiles` for command `ui_ready`: "))
      << finding("bad-arg");
  EXPECT_EQ(finding("other-shape")["error"], std::string(kBridgeRefused));
  EXPECT_EQ(finding("label"), (Json{{"ok", "main"}}));
  // The payload arrives whole, "</script>" and all, as text the page parses itself.
  EXPECT_EQ(finding("event-whole"), true) << finding("event-text");
  EXPECT_EQ(finding("window-open"), true);
  EXPECT_EQ(finding("fetch-elsewhere"), true);
  EXPECT_EQ(finding("fetch-self"), 200);
  // The fetch elsewhere was refused by the page policy.
  auto violations = finding("violations");
  ASSERT_TRUE(violations.is_array()) << found;
  EXPECT_NE(std::find(violations.begin(), violations.end(), Json("connect-src")), violations.end()) << violations;
  EXPECT_EQ(finding("frame-stayed"), true);
  EXPECT_EQ(finding("navigation-stayed"), true);
}

}  // namespace
}  // namespace ulvane::app::testing
