/*
 * Runs parse_start_args over a table of command lines and compares each result with the wanted
 * one, either filled options or an exit with its text. Words are read from left to right, so
 * whichever comes first, a bad word or a help request, decides the exit. Wanted options start from
 * the defaults, so a row names just the fields it changes.
 */
#include "app/start_options.hpp"

#include <gtest/gtest.h>

namespace ulvane::app {
namespace {

struct Case {
  std::vector<std::string> args;
  std::variant<StartOptions, StartExit> want;
};

StartOptions with(auto f) {
  StartOptions o;
  f(o);
  return o;
}

TEST(StartOptions, TableOfCommandLines) {
  const std::string usage(kUsageLine);
  // An option with a value takes the next word as it stands, even one that looks like an option:
  // "--library --demo" sets library to "--demo" and leaves demo at its default.
  std::vector<Case> cases = {
      {{}, StartOptions{}},
      {{"--library"}, StartExit{"--library needs a value"}},
      {{"--smoke-out"}, StartExit{"--smoke-out needs a value"}},
      {{"--library", "--demo"}, with([](auto& o) { o.library = "--demo"; })},
      {{"--library=/x"}, StartExit{"unknown option '--library=/x'"}},
      {{"word"}, StartExit{"unknown option 'word'"}},
      {{"--Demo"}, StartExit{"unknown option '--Demo'"}},
      {{"--help"}, StartExit{usage}},
      {{"-h", "--bogus"}, StartExit{usage}},
      {{"--bogus", "-h"}, StartExit{"unknown option '--bogus'"}},
      {{"--mini"}, StartOptions{}},
      {{"--demo", "--library", "/x", "--demo"}, with([](auto& o) { o.demo = true; o.library = "/x"; })},
      {{"--library", "a", "--library", "b"}, with([](auto& o) { o.library = "b"; })},
      {{"--install"}, with([](auto& o) { o.install = true; })},
      {{"--uninstall", "--uninstall"}, with([](auto& o) { o.uninstall = true; })},
      {{"--install", "--uninstall"}, StartExit{"--install and --uninstall can't go together"}},
      {{"--smoke", "--smoke-out", "/r.json", "--full", "--mcp-exe", "/m", "--demo-base", ""},
       with([](auto& o) { o.smoke = true; o.smoke_out = "/r.json"; o.full = true; o.mcp_exe = "/m"; o.demo_base = ""; })},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(parse_start_args(c.args), c.want) << joined;
  }
}

}  // namespace
}  // namespace ulvane::app
