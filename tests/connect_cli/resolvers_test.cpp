/*
 * Checks how profile folders, the library, the server program and the tool are worked out from
 * options, environment variables and defaults. The environment and program path come from a
 * made-up context, so results don't depend on the variables of the machine running the tests; only
 * the current folder is real. Each table pins an order of precedence, and a failed lookup is
 * compared by its message in the same column as a success.
 */
#include "connect_cli/resolvers.hpp"

#include <map>

#include <gtest/gtest.h>

namespace ulvane::cli {
namespace {

// The lookup holds its own copy of the map, so it stays valid after this function returns. A
// variable that is set but empty comes back as an empty string, not as unset, which lets the
// tables test both.
CliContext context(std::map<std::string, std::string> vars, std::optional<fs::path> program = std::nullopt) {
  CliContext ctx;
  ctx.env = [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  ctx.program = std::move(program);
  return ctx;
}

TEST(Resolvers, AbsoluteLexically) {
  const fs::path here = fs::current_path();
  struct Case {
    fs::path in;
    fs::path out;
  };
  // Dots are resolved on the text alone, so none of these paths has to exist. A trailing slash is
  // dropped, ".." can't climb above the root, and an empty path stays empty instead of turning
  // into the current folder.
  const Case cases[] = {
      {".", here},
      {"./", here},
      {"a/../b/./c/", here / "b" / "c"},
      {"/x/y/..", "/x"},
      {"/x//y/.", "/x/y"},
      {"/", "/"},
      {"/..", "/"},
      {"", ""},
      {"--real", here / "--real"},
  };
  // Path comparison goes element by element and would tell "/x/" from "/x", so a slash left at the
  // end fails the row.
  for (const Case& c : cases) EXPECT_EQ(absolute_lexically(c.in), c.out) << c.in;
}

TEST(Resolvers, ProfileTable) {
  const fs::path here = fs::current_path();
  const std::string none = std::string(kNoProfile);
  struct Case {
    std::optional<fs::path> home, appdata;
    bool real;
    std::map<std::string, std::string> env;
    std::string expected;  // the Profile line, or the error
  };
  // Home and appdata are resolved separately: the option first, then the ULVANE_ variable, then,
  // only with the real flag, the user's own folders. "/h" without appdata therefore fails without
  // the flag, but gets /home/u/.config with it. The REAL mark appears when at least one half came
  // from those folders, so the flag with both options given doesn't show it. An empty ULVANE_HOME
  // counts as unset.
  const Case cases[] = {
      {"/h", "/a", false, {}, "Profile: home /h | appdata /a\n"},
      {"/h", "/a", true, {}, "Profile: home /h | appdata /a\n"},
      {".", "/a", false, {}, "Profile: home " + here.string() + " | appdata /a\n"},
      {std::nullopt, std::nullopt, false, {{"ULVANE_HOME", "/eh"}, {"ULVANE_APPDATA", "/ea"}},
       "Profile: home /eh | appdata /ea\n"},
      {"/h", std::nullopt, false, {{"ULVANE_HOME", "/eh"}, {"ULVANE_APPDATA", "/ea"}},
       "Profile: home /h | appdata /ea\n"},
      {"/h", std::nullopt, false, {}, none},
      {std::nullopt, std::nullopt, false, {{"ULVANE_HOME", ""}, {"ULVANE_APPDATA", "/ea"}}, none},
      {std::nullopt, std::nullopt, false, {{"HOME", "/home/u"}}, none},
      {std::nullopt, std::nullopt, true, {{"HOME", "/home/u"}},
       "Profile: home /home/u | appdata /home/u/.config (REAL profile)\n"},
      {std::nullopt, std::nullopt, true, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}},
       "Profile: home /home/u | appdata /cfg (REAL profile)\n"},
      {"/h", std::nullopt, true, {{"HOME", "/home/u"}},
       "Profile: home /h | appdata /home/u/.config (REAL profile)\n"},
      {std::nullopt, "/a", true, {{"HOME", "/home/u"}, {"ULVANE_HOME", ""}},
       "Profile: home /home/u | appdata /a (REAL profile)\n"},
      {std::nullopt, std::nullopt, true, {}, "HOME is not set"},
  };
  for (const Case& c : cases) {
    auto p = resolve_profile(c.home, c.appdata, c.real, context(c.env));
    EXPECT_EQ(p ? profile_line(*p) : p.error(), c.expected) << c.expected;
  }
}

TEST(Resolvers, LibraryTable) {
  const fs::path here = fs::current_path();
  struct Case {
    std::optional<fs::path> library;
    bool real;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // A path from the option is made absolute, while one from ULVANE_LIBRARY is kept as written:
  // "rel/./x" stays that way. An empty option is an error and doesn't fall back to the variable,
  // but an empty variable does fall through to the real default. HOME expands a leading "~" even
  // without the real flag, yet supplies a default library only with it. "~other" is taken as a
  // plain folder name.
  const Case cases[] = {
      {"/L/./x/", false, {{"ULVANE_LIBRARY", "/e"}}, "/L/x"},
      {"lib", false, {}, (here / "lib").string()},
      {"", false, {{"ULVANE_LIBRARY", "/e"}}, std::string(kNoLibrary)},
      {std::nullopt, false, {{"ULVANE_LIBRARY", "rel/./x"}}, "rel/./x"},
      {std::nullopt, true, {{"ULVANE_LIBRARY", ""}, {"HOME", "/home/u"}}, "/home/u/Documents/Ulvane"},
      {std::nullopt, true, {}, "HOME is not set"},
      {std::nullopt, false, {{"HOME", "/home/u"}}, std::string(kNoLibrary)},
      // A "~/" no shell expanded is the home folder, never a folder "~" here.
      {"~/Documents/Ulvane", false, {{"HOME", "/home/u"}}, "/home/u/Documents/Ulvane"},
      {"~", false, {{"HOME", "/home/u"}}, "/home/u"},
      {"~other/x", false, {{"HOME", "/home/u"}}, (here / "~other/x").string()},
      {std::nullopt, false, {{"ULVANE_LIBRARY", "~/e"}, {"HOME", "/home/u"}}, "/home/u/e"},
  };
  for (const Case& c : cases) {
    CliArgs args;
    args.library = c.library;
    args.real = c.real;
    auto l = resolve_library(args, context(c.env));
    EXPECT_EQ(l ? l->string() : l.error(), c.expected) << c.expected;
  }
}

TEST(Resolvers, ExeTable) {
  const fs::path here = fs::current_path();
  struct Case {
    std::optional<fs::path> exe;
    std::optional<fs::path> program;
    fs::path expected;
  };
  // Without the option, the server program is looked for beside the running one. A bare "ulvane"
  // has no folder part, and an unknown program path has none either, so both end up in the current
  // folder.
  const Case cases[] = {
      {"/opt/u/./ulvane-mcp", "/usr/bin/ulvane", "/opt/u/ulvane-mcp"},
      {"bin/x", std::nullopt, here / "bin/x"},
      {std::nullopt, "/usr/lib/ulvane/ulvane", "/usr/lib/ulvane/ulvane-mcp"},
      {std::nullopt, "ulvane", here / "ulvane-mcp"},
      {std::nullopt, std::nullopt, here / "ulvane-mcp"},
  };
  for (const Case& c : cases) {
    CliArgs args;
    args.exe = c.exe;
    EXPECT_EQ(resolve_exe(args, context({}, c.program)), c.expected);
  }
}

TEST(Resolvers, ToolArgTable) {
  // Starts with the quote that closes the user's word, so a row only has to put the opening text
  // and the word in front.
  const std::string unknown = "'. One-click tools: claude-code, cursor, claude-desktop. Others: ulvane connect snippet <tool>.";
  struct Case {
    std::optional<std::string> word;
    std::string expected;
  };
  // Case is ignored, and a space or underscore works like the hyphen. The message repeats the word
  // as typed. "all" is refused here although the argument parser lets it through as a tool word.
  const Case cases[] = {
      {"Claude-Code", "claude-code"},
      {"claude_code", "claude-code"},
      {"CC", "claude-code"},
      {"claude code", "claude-code"},
      {"CURSOR", "cursor"},
      {"Desktop", "claude-desktop"},
      {"all", "Unknown tool 'all" + unknown},
      {"-x", "Unknown tool '-x" + unknown},
      {"vs code", "Unknown tool 'vs code" + unknown},
      {std::nullopt, "Which tool? claude-code, cursor or claude-desktop."},
  };
  for (const Case& c : cases) {
    CliArgs args;
    args.tool = c.word;
    auto t = tool_arg(args);
    // A recognised word is compared by its canonical name, so every alias of a tool has to lead to
    // the same id.
    EXPECT_EQ(t ? std::string(connect::tool_id_name(*t)) : t.error(), c.expected);
  }
}

}  // namespace
}  // namespace ulvane::cli
