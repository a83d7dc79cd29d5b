#include "app/window_events.hpp"

#include <gtest/gtest.h>

#include "shell_fixture.hpp"

namespace ulvane::app {
namespace {

using testing::ShellFixture;
using Kind = WindowEvent::Kind;

TEST(WindowEvents, CloseEndAndScaleTable) {
  struct Case {
    const char* label;
    Kind kind;
    bool smoke;
    bool refused;
    std::vector<std::string> calls;
    std::string log;
  } cases[] = {
      {"main", Kind::close_requested, false, true, {"hide main"}, ""},
      {"main", Kind::close_requested, true, false, {}, ""},
      {"main", Kind::destroyed, false, false, {}, "main window closed"},
      {"full", Kind::destroyed, false, false, {}, "full window closed"},
      {"other", Kind::destroyed, false, false, {}, "other window closed"},
      {"full", Kind::scale_changed, false, false, {"medallion full"}, ""},
      {"main", Kind::scale_changed, false, false, {"medallion main"}, ""},
      {"main", Kind::resized, false, false, {}, ""},
  };
  for (const auto& c : cases) {
    ShellFixture f;
    if (c.smoke) f.state.smoke = std::make_unique<SmokeTarget>();
    f.windows.set_shown("main", true);
    EXPECT_EQ(on_window_event(f.shell, c.label, {c.kind}), c.refused) << c.label;
    EXPECT_EQ(f.windows.calls(), c.calls) << c.label;
    auto log = f.log();
    if (c.log.empty()) {
      EXPECT_EQ(log, "") << c.label;
    } else {
      EXPECT_NE(log.find("] " + c.log + "\n"), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace ulvane::app
