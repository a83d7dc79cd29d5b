/*
 * Sends the update commands through the router and follows the events that the pages get, with an
 * endpoint that can't be reached, so a check goes from "checking" to "offline". Answers come
 * through a callback, which call turns into a plain return value. The timed check has no answer to
 * wait for, so its test polls the recorded events.
 */
#include "app/update_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "shell_fixture.hpp"

namespace ulvane::app {
namespace {

using testing::ShellFixture;
using testing::error_of;

struct UpdateFixture : ShellFixture {
  using ShellFixture::ShellFixture;

  CommandAnswer call(std::string_view name) {
    std::promise<CommandAnswer> p;
    auto done = p.get_future();
    // The callback refers to the promise on this stack frame, and waiting in get keeps that alive
    // until the answer is in. A command must answer exactly once: a second set_value throws, and
    // without an answer get never returns.
    command_router(shell, name, Json::object(), "full", [&p](CommandAnswer a) { p.set_value(std::move(a)); });
    return done.get();
  }
  std::vector<Json> update_events() {
    std::vector<Json> out;
    for (const auto& e : windows.events())
      if (e.name == "ulvane-update") out.push_back(e.payload);
    return out;
  }
};

TEST(UpdateCommands, CheckAnswersItsStatusAndTellsEveryPage) {
  UpdateFixture f;
  auto got = f.call("update_check");
  ASSERT_TRUE(got.has_value()) << error_of(got);
  EXPECT_EQ((*got)["phase"], "offline") << got->dump();
  auto events = f.update_events();
  // Other steps may come between the first and the last event; front and back below need a list
  // that isn't empty.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["phase"], "checking");
  EXPECT_EQ(events.back(), *got);
  EXPECT_NE(f.log().find("] update check: "), std::string::npos) << f.log();
}

TEST(UpdateCommands, StatusSendsNoEventAndInstallWantsACheckFirst) {
  UpdateFixture f;
  auto status = f.call("update_status");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["phase"], "idle");
  EXPECT_TRUE((*status)["mcp_running"].is_number_unsigned());
  EXPECT_TRUE(f.update_events().empty());
  EXPECT_EQ(error_of(f.call("update_install")), "Check for an update first.");
  // A wait of zero only looks: the refused install must not have asked the app to exit.
  EXPECT_FALSE(f.windows.wait_exit(std::chrono::milliseconds(0)));
}

// A smoke run arms no timer. A demo arms it only with a URL that isn't blank, so three spaces
// count as none.
TEST(UpdateCommands, TheTimedCheckRunsOnlyWhereItMay) {
  struct Case {
    bool demo;
    std::optional<std::string> url;
    bool smoke;
    bool armed;
  } cases[] = {
      {false, std::nullopt, false, true},
      {false, std::nullopt, true, false},
      {true, std::nullopt, false, false},
      {true, "   ", false, false},
      {true, "https://127.0.0.1:1/ulvane/latest.json", false, true},
  };
  for (const auto& c : cases) {
    UpdateFixture f(c.demo, c.url);
    arm_update_check(f.shell, c.smoke);
    EXPECT_EQ(f.state.update_timer != nullptr, c.armed) << c.demo << " " << c.url.value_or("-") << " " << c.smoke;
    if (!c.armed) continue;
    // The quiet check runs once, after its delay, and tells the pages.
    auto failed = [&] {
      for (const auto& e : f.update_events())
        if (e["phase"] == "offline") return true;
      return false;
    };
    // The check starts 100 ms after arming; up to 300 rounds of 100 ms leave a slow machine about
    // 30 s.
    for (int i = 0; i < 300 && !failed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(failed());
    EXPECT_EQ(f.update_events().front()["phase"], "checking");
  }
}

}  // namespace
}  // namespace ulvane::app
