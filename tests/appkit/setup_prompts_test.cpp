/*
 * Checks the texts a user pastes into agents and bots: agent setup, the keep-me-updated habit, the
 * custom connector and the remote bot prompts. Edge cases are tested by searching for short
 * pieces, and whole texts are compared byte for byte with golden files. Changing a wording
 * therefore usually means writing the golden files again and reading the difference.
 */
#include "appkit/setup_prompts.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace ulvane {
namespace {

// Golden texts under tests/fixtures/setup-prompts; ULVANE_WRITE_GOLDEN=1 rewrites them for review.
void expect_golden(const std::string& name, const std::string& text) {
  const fs::path file = fs::path(ULVANE_FIXTURES) / "setup-prompts" / name;
  // The variable's mere presence counts, so even "0" rewrites. In this mode nothing is compared
  // and the check passes.
  if (std::getenv("ULVANE_WRITE_GOLDEN")) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return;
  }
  // Binary on both reading and writing, so line ends aren't translated and the comparison is of
  // exact bytes.
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden " << file;
  const std::string want{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(text, want) << name;
}

TEST(AgentSetupText, GoldenPerAgentAndPath) {
  struct Paths {
    const char* name;
    const char* exe;
    const char* library;
  };
  // Apart from "plain", these paths hold characters that need care in quoting: blanks, double
  // quotes, $ and backquotes, apostrophes, backslashes and "!". With four agents that makes 24
  // golden files, named like "codex-quote.txt".
  const Paths paths[] = {
      {"plain", "/opt/ulvane/bin/ulvane-mcp", "/home/u1/Documents/Ulvane"},
      {"blank", "/home/u1/My Tools/ulvane-mcp", "/home/u1/Documents/My Library"},
      {"quote", "/home/u1/a\"b/ulvane-mcp", "/home/u1/say \"hi\""},
      {"dollar", "/home/u1/$HOME/ulvane-mcp", "/home/u1/`id`/lib"},
      {"apostrophe", "/home/u1/it's/ulvane-mcp", "/home/u1/Bob's Library"},
      {"backslash", "/home/u1/back\\slash/ulvane-mcp", "/home/u1/lib\\x!"},
  };
  for (const char* agent : {"claude-code", "codex", "gemini", "cursor"}) {
    for (const auto& p : paths) {
      auto text = agent_setup_text(agent, p.exe, p.library, std::string("velmar-3d-studio"));
      ASSERT_TRUE(text) << agent;
      expect_golden(std::string(agent) + "-" + p.name + ".txt", *text);
    }
  }
}

TEST(AgentSetupText, ProjectPlaceholderAndUnknownAgents) {
  auto none = agent_setup_text("cursor", "/x/ulvane-mcp", "/x/lib", std::nullopt);
  ASSERT_TRUE(none);
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Moves on by one character after a match, so the search ends when find returns npos.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // No Idrel leaves the placeholder in three places for the user to fill in. An empty text is
  // taken as a given name, so it shows up as "" and no placeholder remains.
  EXPECT_EQ(count(*none, "<project>"), 3u);
  auto empty = agent_setup_text("cursor", "/x/ulvane-mcp", "/x/lib", std::string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(count(*empty, "<project>"), 0u);
  EXPECT_NE(empty->find("idrel_focus(project \"\", my prompt"), std::string::npos);
  EXPECT_NE(empty->find("idrel_brief(\"\")"), std::string::npos);
  EXPECT_NE(empty->find("idrel_brief for \"\","), std::string::npos);
  // The ping greets the bot the setup writes.
  EXPECT_NE(empty->find("(it greets \"Cursor\")"), std::string::npos);
  // Agent ids must match exactly: other case, an unknown name, an empty text or a trailing blank
  // gives no text.
  for (const char* id : {"Claude-Code", "vscode", "", "claude-code "}) {
    EXPECT_FALSE(agent_setup_text(id, "/x", "/y", std::nullopt)) << id;
  }
}

TEST(KeepMeUpdatedText, CutAtTheKeepLineAndTrimmed) {
  // What must follow directly after the kept part of the primer, even when that part is empty.
  const std::string habit_start = "\n\n---\nHow we keep this project saved (Ulvane pack habit):\n";
  struct Case {
    const char* name;
    std::string primer;
    std::string kept;
  };
  const Case cases[] = {
      {"cut before the keep line", "# Catch-up: Alpha\nGoal: x\nKeep me updated: later\nmore", "# Catch-up: Alpha\nGoal: x"},
      {"whole without it", "# Catch-up\nGoal: y  \n\n", "# Catch-up\nGoal: y"},
      {"only at a line start", "A Keep me updated: here\nB", "A Keep me updated: here\nB"},
      {"CR LF before it", "Line one \r\nKeep me updated: z", "Line one"},
      {"Unicode white space trimmed", "Text\u3000\u00a0", "Text"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    const std::string text = keep_me_updated_text(c.primer);
    // Compares just the start: the kept text with nothing between it and the habit section. The
    // rest of that section is covered by the golden file below.
    EXPECT_EQ(text.substr(0, c.kept.size() + habit_start.size()), c.kept + habit_start) << c.name;
  }
  expect_golden("keep-me-updated.txt", keep_me_updated_text("# Catch-up: Alpha\nGoal: ship it.\n\nKeep me updated: x"));
}

TEST(CustomConnectorText, NoneWhenOffAndTheIdrelList) {
  // There is no text when remote access is off, even with a good address, and none when it's on
  // without a public address.
  EXPECT_FALSE(custom_connector_text(false, "https://r.example/u/d/mcp", "http://127.0.0.1:47800/mcp", "Grok", "read-only", {}));
  EXPECT_FALSE(custom_connector_text(true, "", "http://127.0.0.1:47800/mcp", "Grok", "read-only", {}));
  struct Case {
    std::vector<std::string> idrels;
    const char* line;
  };
  // No Idrels, or a "*" anywhere in the list, means every Idrel. Names are joined with ", " as
  // they stand, so " b " keeps its blanks here, while remote_bot_prompts trims them.
  const Case cases[] = {
      {{}, "- This token is for \"Grok\": read-only on every Idrel.\n"},
      {{"a", "*"}, "- This token is for \"Grok\": read-only on every Idrel.\n"},
      {{"a", " b "}, "- This token is for \"Grok\": read-only on a,  b .\n"},
  };
  for (const auto& c : cases) {
    auto text = custom_connector_text(true, "https://r.example/u/d/mcp", "http://127.0.0.1:47800/mcp", "Grok",
                                      "read-only", c.idrels);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(c.line), std::string::npos) << *text;
  }
  expect_golden("custom-connector.txt",
                *custom_connector_text(true, "https://relay.example/u/dev1/mcp", "http://127.0.0.1:47800/mcp",
                                       "Grok Bot", "read-write (it can't create Idrels)", {"ulvane", "home-lab"}));
}

TEST(RemoteBotPrompts, EdgeTable) {
  struct Case {
    const char* name;
    std::string public_url, local_url, token_name, scope;
    bool can_create;
    std::vector<std::string> idrels;
    std::vector<std::string> in_connector, in_direct, not_in_connector;
  };
  // Blank addresses count as missing: the public one becomes a placeholder and the local one drops
  // its line. Idrel names are trimmed and empty ones dropped, so {" x ", ""} leaves x, and that
  // single name goes into the direct prompt as "project"; with every Idrel the argument is left
  // out. "ReadWrite" reads as read-write, and white space in the bot's name shrinks to single
  // blanks. The name a"b stays as it is in prose but is escaped inside the JSON.
  const Case cases[] = {
      {"blank public URL",
       " ",
       "http://127.0.0.1:47800/mcp",
       "Grok",
       "read-write",
       true,
       {},
       {"- Server URL: <SERVER_URL>\n  (On my own PC the same server is also at http://127.0.0.1:47800/mcp.)\n",
        "- This token is for \"Grok\": read-write, and it can create new Idrels. Idrels: every Idrel.\n"},
       {"- POST <SERVER_URL>\n", "\"arguments\":{\"intent\":\"<my message>\",\"bot\":\"Grok\"}}}\n"},
       {}},
      {"blank local URL",
       "  https://r.example/u/d/mcp ",
       " \t",
       "Grok",
       "ReadWrite",
       false,
       {" x ", ""},
       {"- Server URL: https://r.example/u/d/mcp\n- Transport",
        "read-write (it can't create Idrels). Idrels: x.\n"},
       {"- POST https://r.example/u/d/mcp\n",
        "\"arguments\":{\"project\":\"x\",\"intent\":\"<my message>\",\"bot\":\"Grok\"}}}\n"},
       {"On my own PC"}},
      {"star and x",
       "https://r/mcp",
       "",
       "Grok",
       "read-only",
       true,
       {"*", "x"},
       {"- This token is for \"Grok\": read-only. Idrels: every Idrel.\n"},
       {"\"arguments\":{\"intent\":\"<my message>\",\"bot\":\"Grok\"}}}\n"},
       {"\"project\""}},
      {"spaced name",
       "https://r/mcp",
       "",
       "  Grok   Bot \n (remote) ",
       "read-only",
       false,
       {"a\"b"},
       {"- This token is for \"Grok Bot (remote)\": read-only. Idrels: a\"b.\n",
        "your bot name, \"Grok Bot (remote)\") and work"},
       {"{\"project\":\"a\\\"b\",\"intent\":\"<my message>\",\"bot\":\"Grok Bot (remote)\"}"},
       {}},
  };
  for (const auto& c : cases) {
    const RemoteBotPrompts p =
        remote_bot_prompts(c.public_url, c.local_url, c.token_name, c.scope, c.can_create, c.idrels, "<TOKEN>");
    for (const auto& s : c.in_connector) EXPECT_NE(p.connector.find(s), std::string::npos) << c.name << ": " << s;
    for (const auto& s : c.in_direct) EXPECT_NE(p.direct.find(s), std::string::npos) << c.name << ": " << s;
    for (const auto& s : c.not_in_connector) EXPECT_EQ(p.connector.find(s), std::string::npos) << c.name << ": " << s;
  }
  const RemoteBotPrompts golden = remote_bot_prompts("https://relay.example/u/dev1/mcp", "http://127.0.0.1:47800/mcp",
                                                     "Grok Bot", "read-write", true, {"ulvane"}, "<paste token>");
  expect_golden("remote-connector.txt", golden.connector);
  expect_golden("remote-direct.txt", golden.direct);
}

TEST(DisplayJsonString, EscapesQuotesBackslashesAndControls) {
  // The quotes and the backslash each gain a backslash, while the blank and the slashes stay; the
  // result includes its own surrounding quotes.
  EXPECT_EQ(display_json_string(fs::path("/a b/\"c\"\\d")), "\"/a b/\\\"c\\\"\\\\d\"");
  // Control characters become two-character escapes, so the result stays on one line.
  EXPECT_EQ(display_json_string(std::string_view("tab\there\n")), "\"tab\\there\\n\"");
}

}  // namespace
}  // namespace ulvane
