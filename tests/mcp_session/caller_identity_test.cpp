/*
 * Checks how a session's caller is named and how its id is formed. A blank --bot settles to
 * nothing and the client's name takes over; if that is blank or absent too, the name is "Unknown
 * bot".
 */
#include "mcp_session/caller_identity.hpp"

#include "mcp_session/instance_id.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

TEST(CallerIdentity, ResolveTable) {
  struct Case {
    std::optional<std::string> bot_arg;  // as typed on the command line
    std::optional<std::string> client;
    std::string bot;
  };
  const Case cases[] = {
      {"  Night\t\tbuilder \n bot ", "Claude Code", "Night builder bot"},
      {"   ", "Cursor", "Cursor"},
      {"", "Cursor", "Cursor"},
      {std::nullopt, " \u3000\t", "Unknown bot"},
      {std::nullopt, "  Claude \u00a0 Desktop  ", "Claude Desktop"},
      {std::nullopt, std::nullopt, "Unknown bot"},
      {std::string(500, 'b'), std::nullopt, std::string(500, 'b')},
  };
  for (const Case& c : cases) {
    const Caller caller = resolve_caller(settle_bot_option(c.bot_arg), c.client, "p7-99");
    EXPECT_EQ(caller.bot, c.bot);
    EXPECT_EQ(caller.session, "p7-99");
  }
  // A --bot value with blanks around it is handed on untrimmed; the Caller collapses it.
  EXPECT_EQ(settle_bot_option(" x "), " x ");
  EXPECT_EQ(settle_bot_option(" \t"), std::nullopt);
}

TEST(CallerIdentity, InstanceId) {
  using std::chrono::milliseconds;
  const auto at = [](long long ms) { return std::chrono::system_clock::time_point(milliseconds(ms)); };
  // The number after the dash is the time in milliseconds modulo 1,000,000,000: 1767225600123
  // gives 225600123, and 3000000000005 gives 5 with no leading zeros. A time before the epoch
  // gives 0.
  EXPECT_EQ(instance_id(4242, at(1767225600123)), "p4242-225600123");
  EXPECT_EQ(instance_id(7, at(3000000000005)), "p7-5");
  EXPECT_EQ(instance_id(7, at(-5000)), "p7-0");
}

}  // namespace
}  // namespace ulvane
