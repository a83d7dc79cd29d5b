/*
 * Checks how command-line words become help, version, a usage error or a filled set of arguments.
 * Each result is flattened into one string by describe(), so a table row can state the whole
 * outcome at once. The number parser behind --timeout has its own table for its limits, and the
 * last test pins the help length and version text.
 */
#include "connect_cli/cli_args.hpp"

#include <gtest/gtest.h>

namespace ulvane::cli {
namespace {

// One line per outcome, so a table row shows every field the parse set.
std::string describe(const ParsedCli& parsed) {
  // The alternatives are tested one by one, so what is left for std::get must be the parsed
  // arguments. It would throw on a new alternative not handled above.
  if (std::holds_alternative<ShowHelp>(parsed)) return "help";
  if (std::holds_alternative<ShowVersion>(parsed)) return "version";
  if (const auto* e = std::get_if<UsageError>(&parsed)) return "error: " + e->message;
  const CliArgs& a = std::get<CliArgs>(parsed);
  std::string out = a.command;
  // A tool given as an empty word still prints " tool=", which keeps it apart from no tool at all.
  // Paths work the same way: an empty --exe shows as "exe=".
  if (a.tool) out += " tool=" + *a.tool;
  auto path = [&](const char* name, const std::optional<fs::path>& p) {
    if (p) out += std::string(" ") + name + "=" + p->string();
  };
  path("home", a.home);
  path("appdata", a.appdata);
  path("library", a.library);
  path("exe", a.exe);
  // Printed only when it differs from the default, so a row can't tell an explicit default from
  // none.
  if (a.timeout != kDefaultTimeoutSeconds) out += " timeout=" + std::to_string(a.timeout);
  if (a.real) out += " real";
  if (a.via_cli) out += " via-cli";
  return out;
}

TEST(CliArgs, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Words are taken from left to right and the first decisive one ends the parse: "--help --bogus"
  // is help, "--bogus --help" an error. An option takes the next word whatever it looks like, so
  // "--home --real" sets home to "--real", leaves no command and ends in help. A leading "connect"
  // acts as if dropped: alone it gives help, and "connect connect cursor" equals "connect cursor".
  // A first word that is no command becomes the tool of connect, even "-x" or an empty one.
  const Case cases[] = {
      {{}, "help"},
      {{"connect"}, "help"},
      {{"--real"}, "help"},
      {{"--help", "--bogus"}, "help"},
      {{"-h"}, "help"},
      {{"--bogus", "--help"}, "error: Unknown option '--bogus'. Try --help."},
      {{"-V"}, "version"},
      {{"--version", "x", "y", "z"}, "version"},
      {{"--exe=/x"}, "error: Unknown option '--exe=/x'. Try --help."},
      {{"--"}, "error: Unknown option '--'. Try --help."},
      {{"--Home", "/h"}, "error: Unknown option '--Home'. Try --help."},
      {{"--home"}, "error: --home needs a value"},
      {{"status", "--appdata"}, "error: --appdata needs a value"},
      {{"--timeout"}, "error: --timeout needs a value"},
      {{"--home", "--real"}, "help"},
      {{"status", "--home", "--real"}, "status home=--real"},
      {{"--home", "/a", "--home", "/b", "detect"}, "detect home=/b"},
      {{"--library", "--help", "status"}, "status library=--help"},
      {{"--exe", "", "status"}, "status exe="},
      {{"status", "a", "b"}, "error: Unexpected 'b'. Try --help."},
      {{"status", "extra"}, "status tool=extra"},
      {{"cursor", "x"}, "error: Unexpected 'x'. Try --help."},
      {{"cursor"}, "connect tool=cursor"},
      {{"connect", "cursor"}, "connect tool=cursor"},
      {{"connect", "connect", "cursor"}, "connect tool=cursor"},
      {{"connect", "connect"}, "connect"},
      {{"connect", "status", "x", "y"}, "error: Unexpected 'y'. Try --help."},
      {{"all"}, "connect tool=all"},
      {{"-x"}, "connect tool=-x"},
      {{""}, "connect tool="},
      {{"Status"}, "connect tool=Status"},
      {{"undo", "cc", "--via-cli", "--real"}, "undo tool=cc real via-cli"},
      {{"test", "cursor", "--timeout", "+30"}, "test tool=cursor timeout=30"},
      {{"test", "--timeout", "0"}, "test timeout=0"},
      {{"test", "--timeout", "18446744073709551615"}, "test timeout=18446744073709551615"},
      {{"test", "--timeout", "-1"}, "error: --timeout needs whole seconds"},
      {{"test", "--timeout", "1.5"}, "error: --timeout needs whole seconds"},
      {{"test", "--timeout", ""}, "error: --timeout needs whole seconds"},
      {{"test", "--timeout", "99999999999999999999"}, "error: --timeout needs whole seconds"},
      {{"--timeout", "x", "--help"}, "error: --timeout needs whole seconds"},
      {{"cursor", "\xFF"}, "error: Arguments must be UTF-8 text."},
      {{"--home", "/h\xC3"}, "error: Arguments must be UTF-8 text."},
      {{"--help", "\xFF"}, "help"},
  };
  for (const Case& c : cases) {
    // Brackets around each argument make empty ones and the borders between them visible in a
    // failure message.
    std::string line;
    for (const std::string& a : c.args) line += "[" + a + "]";
    EXPECT_EQ(describe(parse_cli_args(c.args)), c.expected) << line;
  }
}

TEST(CliArgs, WholeSecondsTable) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> seconds;
  };
  // One leading plus and leading zeros are accepted; a minus, spaces, fractions and units are not.
  // The largest value is 2^64 - 1, and one more gives no value rather than wrapping round to 0.
  const Case cases[] = {
      {"0", 0},
      {"+30", 30},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
      {"10s", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // an Arabic-Indic digit is not an ASCII one
  };
  for (const Case& c : cases) EXPECT_EQ(parse_whole_seconds(c.text), c.seconds) << "[" << c.text << "]";
}

TEST(CliArgs, HelpHasItsTwentyOneLines) {
  const std::string_view help = kHelpText;
  // Counts line breaks, so the last help line is included only if it ends in one.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 21);
  EXPECT_EQ(version_text(), "ulvane 0.9.5");
}

}  // namespace
}  // namespace ulvane::cli
