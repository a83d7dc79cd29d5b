/*
 * Checks how the caller's name and session are settled: the command line option goes through
 * settle_bot_option, then resolve_caller picks between it, the client's name and a fixed fallback.
 * Sessions replaced later go through mcp_with_session.
 */
#include "mcpserver/caller_identity.hpp"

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
    const McpCaller caller = resolve_caller(settle_bot_option(c.bot_arg), c.client, "p7-99");
    EXPECT_EQ(caller.bot, c.bot);
    EXPECT_EQ(caller.session, "p7-99");
  }
  // A --bot value with blanks around it is handed on untrimmed; the Caller collapses it.
  EXPECT_EQ(settle_bot_option(" x "), " x ");
  EXPECT_EQ(settle_bot_option(" \t"), std::nullopt);
}

TEST(CallerIdentity, SessionIsTrimmedAndClippedByCharacters) {
  const std::string eighty(80, 's');
  const std::string euro80 = [] {
    std::string s;
    for (int i = 0; i < 81; ++i) s += "\u20ac";
    return s;
  }();
  struct Case {
    std::string text;
    std::optional<std::string> session;
  };
  // The limit is 80 characters, the ellipsis included. The euro row has 81 characters of three
  // bytes each, so 79 * 3 = 237 bytes are kept and no character is cut in half.
  const Case cases[] = {
      {eighty, eighty},
      {eighty + "t", std::string(79, 's') + "\u2026"},
      {"  p1-2 \n", "p1-2"},
      {" \t ", std::nullopt},
      {euro80, euro80.substr(0, 79 * 3) + "\u2026"},
  };
  for (const Case& c : cases) {
    McpCaller before{"bot", "old"};
    const McpCaller after = mcp_with_session(before, c.text);
    EXPECT_EQ(after.session, c.session) << c.text;
    EXPECT_EQ(after.bot, "bot");
  }
}

}  // namespace
}  // namespace ulvane
