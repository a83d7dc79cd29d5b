/*
 * Drives the command line from argument parsing up to whole program runs. parse_args is checked
 * alone with a made-up environment; run_mcp_program is then run on in-memory streams with a fake
 * Library, so that exit code, output and error text can be compared exactly. The session tests
 * also fix an order of steps: the handshake answer goes out, the Library opens, the remaining
 * requests are answered, the Library is released.
 */
#include "mcp_session/command_line.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include <gtest/gtest.h>

#include "mcp_session/fake_session_library.hpp"
#include "mcp_session/mcp_program.hpp"

namespace ulvane {
namespace {

// The map is captured by value, so the lookup stays usable after the argument is gone. A variable
// set to an empty string is returned as such and stays distinct from one that isn't set.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(CommandLine, ParseTable) {
  const EnvLookup env = env_of({{"HOME", "/home/u"}});
  struct Case {
    std::vector<std::string> args;
    std::string library;
    std::optional<std::string> bot;
    bool http;
  };
  // An option takes the next argument as its value whatever it looks like, so `-b --http` names
  // the bot "--http" and leaves http false. A repeated option keeps its last value, and an
  // explicit `--library=` gives an empty folder, not the default.
  const Case cases[] = {
      {{}, "/home/u/Documents/Ulvane", std::nullopt, false},
      {{"-l", "/lib", "-b", "Bot"}, "/lib", "Bot", false},
      {{"--library", "-weird", "--bot", " spaced "}, "-weird", " spaced ", false},
      {{"--library=/a", "--library=/b"}, "/b", std::nullopt, false},
      {{"--library="}, "", std::nullopt, false},
      {{"--bot="}, "/home/u/Documents/Ulvane", "", false},
      {{"-b", "--http"}, "/home/u/Documents/Ulvane", "--http", false},
      {{"--http", "--http", "--bot", "x"}, "/home/u/Documents/Ulvane", "x", true},
  };
  for (const Case& c : cases) {
    const ParsedArgs parsed = parse_args(c.args, env);
    // A failed ASSERT ends the test here, before std::get would throw on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<McpArgs>(parsed));
    const McpArgs& a = std::get<McpArgs>(parsed);
    EXPECT_EQ(a.library, c.library);
    EXPECT_EQ(a.bot, c.bot);
    EXPECT_EQ(a.http, c.http);
  }
}

TEST(CommandLine, LibraryFolderDefaults) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string library;
  };
  // An empty ULVANE_LIBRARY counts as unset, and HOME is taken before USERPROFILE. An empty HOME
  // gives a relative "Documents/Ulvane", whereas no home variable at all gives
  // "./Documents/Ulvane".
  const Case cases[] = {
      {{{"ULVANE_LIBRARY", "/env/lib"}, {"HOME", "/h"}}, "/env/lib"},
      {{{"ULVANE_LIBRARY", ""}, {"HOME", "/h"}}, "/h/Documents/Ulvane"},
      {{{"USERPROFILE", "/p"}, {"HOME", "/h"}}, "/h/Documents/Ulvane"},
      {{{"HOME", ""}}, "Documents/Ulvane"},
      {{}, "./Documents/Ulvane"},
  };
  for (const Case& c : cases) {
    const ParsedArgs parsed = parse_args({}, env_of(c.env));
    EXPECT_EQ(std::get<McpArgs>(parsed).library, c.library);
  }
  // A folder given on the command line wins over ULVANE_LIBRARY.
  EXPECT_EQ(std::get<McpArgs>(parse_args({"--library=/x"}, env_of({{"ULVANE_LIBRARY", "/env"}}))).library, "/x");
}

TEST(CommandLine, LeadingTildeIsTheHomeFolder) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string library;
  };
  // The tilde is expanded for the variable as well as for the option, and the rest of the path is
  // kept as typed.
  const Case cases[] = {
      {{"--library", "~/Documents/Ulvane"}, {{"HOME", "/home/ann"}}, "/home/ann/Documents/Ulvane"},
      {{"-l", "~"}, {{"HOME", "/home/ann"}}, "/home/ann"},
      {{"--library=~/x"}, {{"HOME", "/home/ann"}}, "/home/ann/x"},
      {{}, {{"ULVANE_LIBRARY", "~/x"}, {"HOME", "/home/ann"}}, "/home/ann/x"},
      // Only a leading "~/" is the home folder; without a home there is nothing to put there.
      {{"-l", "~ann/x"}, {{"HOME", "/home/ann"}}, "~ann/x"},
      {{"-l", "/a/~/x"}, {{"HOME", "/home/ann"}}, "/a/~/x"},
      {{"-l", "~/x"}, {}, "~/x"},
  };
  for (const Case& c : cases) {
    const ParsedArgs parsed = parse_args(c.args, env_of(c.env));
    EXPECT_EQ(std::get<McpArgs>(parsed).library, c.library) << c.library;
  }
}

struct ProgramRun {
  int code;
  std::string out, err;
};

// Runs the whole program on strings with a fixed pid and a HOME of "/h". The caller keeps its own
// pointer to the backend and can so look at what it recorded after the run; the folder asked for
// is not checked by make_backend.
ProgramRun run_program(const std::vector<std::string>& args, std::shared_ptr<testing::FakeSessionLibrary> backend,
                       const std::string& input = "") {
  McpProgramParts parts;
  parts.make_backend = [backend](const std::string&) { return backend; };
  parts.build_tools = [] { return OrderedJson::array({OrderedJson{{"name", "idrel_ping"}}}); };
  parts.pid = 4242;
  parts.env = env_of({{"HOME", "/h"}});
  std::istringstream in(input);
  std::ostringstream out, err;
  const McpProgramEnd end = run_mcp_program(args, in, out, err, parts);
  return {end.code, out.str(), err.str()};
}

TEST(McpProgram, TextsAndExitCodes) {
  const std::string usage =
      "ulvane-mcp: Ulvane stdio MCP server\n"
      "\n"
      "Usage: ulvane-mcp [--library <folder>] [--bot <name>]\n"
      "       ulvane-mcp --http [--library <folder>]\n"
      "\n"
      "  --library <folder>  Library folder (else ULVANE_LIBRARY, else ~/Documents/Ulvane)\n"
      "  --bot <name>        Name this bot writes as (else the client's name)\n"
      "  --http              Headless remote bridge instead of stdio: serves\n"
      "                      http://127.0.0.1:<port>/mcp (loopback only) until Ctrl+C.\n"
      "                      Refuses unless the bridge was turned on in the app.\n"
      "  --version           Print the version\n"
      "  --help              Print this help\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // Arguments are read from left to right and the first one that settles the matter wins: `-V
  // --nonsense` prints the version with code 0, while `--nonsense --version` stops with code 2.
  // Usage errors go to the error stream with the output left empty.
  const Case cases[] = {
      {{"--version"}, 0, "ulvane-mcp 0.9.5\n", ""},
      {{"-V", "--nonsense"}, 0, "ulvane-mcp 0.9.5\n", ""},
      {{"-h"}, 0, usage, ""},
      {{"--bot", "b", "--help"}, 0, usage, ""},
      {{"--nonsense", "--version"}, 2, "", "ulvane-mcp: Unknown argument '--nonsense'. Try --help.\n"},
      {{"--LIBRARY", "/x"}, 2, "", "ulvane-mcp: Unknown argument '--LIBRARY'. Try --help.\n"},
      {{"-l"}, 2, "", "ulvane-mcp: --library needs a folder\n"},
      {{"--bot"}, 2, "", "ulvane-mcp: --bot needs a name\n"},
      {{"--libraryx"}, 2, "", "ulvane-mcp: Unknown argument '--libraryx'. Try --help.\n"},
  };
  for (const Case& c : cases) {
    auto backend = std::make_shared<testing::FakeSessionLibrary>();
    const ProgramRun run = run_program(c.args, backend);
    EXPECT_EQ(run.code, c.code) << c.args[0];
    EXPECT_EQ(run.out, c.out) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
    EXPECT_EQ(backend->released(), 0);
  }
}

TEST(McpProgram, LibraryThatCannotBeOpened) {
  auto backend = std::make_shared<testing::FakeSessionLibrary>();
  backend->open_status = fail(CoreError::invalid("Library folder is not a folder."));
  const ProgramRun run = run_program({"--library", "/no/such"}, backend);
  // The input is empty here as well, yet the failed open is what gets reported, not the missing
  // initialize request. A Library that never opened is not released.
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "ulvane-mcp: can't open library /no/such: Library folder is not a folder.\n");
  EXPECT_EQ(backend->released(), 0);
}

TEST(McpProgram, SessionEndsAndReleasesAfterTheLastAnswer) {
  auto backend = std::make_shared<testing::FakeSessionLibrary>();
  backend->on_call = [](const std::string&, const Json&) -> Result<Json> {
    // The sleep keeps the call running past the end of the input, so a release that didn't wait
    // for it would show up in written_at_release.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return Json{{"ok", true}};
  };
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"c","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"idrel_ping"}})"
      "\n";
  // What was written when the Library is let go: the answer of the call must be there already.
  McpProgramParts parts;
  // on_release reads `out` while the program is still running, so the stream has to live in this
  // scope instead of inside run_program.
  std::ostringstream out, err;
  std::string written_at_release;
  backend->on_release = [&] { written_at_release = out.str(); };
  parts.make_backend = [backend](const std::string&) { return backend; };
  parts.build_tools = [] { return OrderedJson::array({OrderedJson{{"name", "idrel_ping"}}}); };
  parts.pid = 4242;
  parts.env = env_of({});
  std::istringstream in(input);
  const McpProgramEnd end = run_mcp_program({"--bot", "  "}, in, out, err, parts);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(backend->released(), 1);
  EXPECT_NE(written_at_release.find(R"("id":2,"result")"), std::string::npos) << written_at_release;
  ASSERT_EQ(backend->calls().size(), 1u);
  // A blank --bot counts as none: the client's name is used.
  EXPECT_EQ(backend->calls()[0].caller.bot, "c");
  // Just the prefix can be fixed, since the rest of the id comes from the clock.
  EXPECT_TRUE(backend->calls()[0].caller.session->starts_with("p4242-"));
}

// Standard output as the client sees it: what was written so far, read while the session runs.
class WatchedOutput : public std::streambuf {
 public:
  // Returns a copy made under the lock, because the session may be writing from another thread
  // meanwhile.
  std::string text() {
    std::lock_guard lock(m_);
    return seen_;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(m_);
    seen_.append(s, static_cast<size_t>(n));
    return n;
  }
  // No put area is set, so single characters arrive here. The lock is taken inside xsputn; taking
  // it here too would lock the non-recursive mutex twice. not_eof turns an eof argument into a
  // value that means success.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      const char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }

 private:
  std::mutex m_;
  std::string seen_;
};

// The handshake is answered before the Library starts to open; what follows it waits for the open, and a
// Library that fails to open after the handshake still ends the program with its note and code 1, with no
// answer after the handshake's.
TEST(McpProgram, HandshakeIsAnsweredBeforeTheLibraryOpens) {
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"c","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"idrel_ping"}})"
      "\n";
  for (const bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "opens" : "fails");
    auto backend = std::make_shared<testing::FakeSessionLibrary>();
    WatchedOutput watched;
    std::ostream out(&watched);
    bool answered_before_open = false;
    backend->on_open = [&]() -> Status {
      // Looked up at the moment the open begins: if the handshake had to wait for the Library, its
      // answer would be missing from the text.
      answered_before_open = watched.text().find(R"("id":1,"result")") != std::string::npos;
      if (opens) return {};
      return fail(CoreError::invalid("Library folder is not a folder."));
    };
    std::vector<int> ended_with;
    McpProgramParts parts;
    parts.make_backend = [backend](const std::string&) { return backend; };
    parts.build_tools = [] { return OrderedJson::array({OrderedJson{{"name", "idrel_ping"}}}); };
    parts.pid = 4242;
    parts.env = env_of({});
    // This end_process just records the code and returns, so the run goes on and also hands back
    // its own code; both are checked in the failing case.
    parts.end_process = [&](int code) { ended_with.push_back(code); };
    std::istringstream in(input);
    std::ostringstream err;
    const McpProgramEnd end = run_mcp_program({"--library", "/lib"}, in, out, err, parts);
    EXPECT_TRUE(answered_before_open);
    const std::string written = watched.text();
    if (opens) {
      EXPECT_EQ(end.code, 0);
      EXPECT_EQ(err.str(), "");
      EXPECT_NE(written.find(R"("id":2,"result")"), std::string::npos) << written;
      ASSERT_EQ(backend->calls().size(), 1u);
      // The instance id is taken once the Library is open.
      EXPECT_TRUE(backend->calls()[0].caller.session->starts_with("p4242-"));
      EXPECT_EQ(backend->connected().size(), 1u);
      EXPECT_EQ(backend->released(), 1);
      EXPECT_TRUE(ended_with.empty());
    } else {
      EXPECT_EQ(end.code, 1);
      EXPECT_EQ(err.str(), "ulvane-mcp: can't open library /lib: Library folder is not a folder.\n");
      EXPECT_EQ(written.find(R"("id":2)"), std::string::npos) << written;
      EXPECT_EQ(written.find(R"("id":3)"), std::string::npos) << written;
      EXPECT_TRUE(backend->calls().empty());
      EXPECT_TRUE(backend->connected().empty());
      EXPECT_EQ(backend->released(), 0);
      // The program asked to be ended exactly once, with code 1.
      EXPECT_EQ(ended_with, std::vector<int>{1});
    }
  }
}

TEST(McpProgram, InputEndingBeforeInitialize) {
  auto backend = std::make_shared<testing::FakeSessionLibrary>();
  const ProgramRun run = run_program({}, backend, "");
  // With no initialize request there was no session, so the code is 1 even though the fake Library
  // has no failure set.
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: the input ended before the client's initialize request\n");
  EXPECT_EQ(backend->released(), 0);
}

}  // namespace
}  // namespace ulvane
