/*
 * Compares the text a user pastes into a terminal or config file with exact expected strings:
 * shell words, TOML strings, a JSON argument list, command lines and whole snippets. Shell words
 * get a second check by running through /bin/sh, so the quoting must be right for a real shell and
 * not just match the table.
 */
#include "connect_cli/snippets.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"

namespace ulvane::cli {
namespace {

// What a POSIX shell makes of `word` typed after printf %s, as a pasted command line would be read.
std::string shell_reads(const std::string& word) {
  // The word is spliced in raw, so its own quotes are all that protects it. Without them /home/a b
  // would be two arguments, and printf would reuse %s and print /home/ab.
  auto child = platform::ChildProcess::spawn({"/bin/sh", "-c", "printf %s " + word});
  if (!child) return "spawn failed: " + child.error().message();
  child->close_input();
  std::string out;
  char buf[4096];
  // A read of 0 (end) or -1 (error) stops the loop, so a failed read returns whatever came before
  // it. The output is drained before the child is reaped.
  for (ssize_t n; (n = ::read(child->output_fd(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  child->kill_and_wait();
  return out;
}

TEST(Snippets, ShellWordTable) {
  struct Case {
    std::string text;
    std::string word;
  };
  // Double quotes are the default. A dollar, backtick, double quote, backslash or exclamation mark
  // switches to single quotes, where an apostrophe has to close the quotes, add an escaped one and
  // reopen them. Empty text still gives a word, so the argument isn't lost.
  const Case cases[] = {
      {"/opt/ulvane/ulvane-mcp", "\"/opt/ulvane/ulvane-mcp\""},
      {"/home/a b/Ulvane's", "\"/home/a b/Ulvane's\""},
      {"/x/$(touch pwned)", "'/x/$(touch pwned)'"},
      {"/x/$HOME", "'/x/$HOME'"},
      {"/x/`id`", "'/x/`id`'"},
      {"/x/a\"b", "'/x/a\"b'"},
      {"/x/back\\slash", "'/x/back\\slash'"},
      {"/x/bang!", "'/x/bang!'"},
      {"/x/it's $5", "'/x/it'\\''s $5'"},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell_word(c.text), c.word) << c.text;
    EXPECT_EQ(shell_reads(shell_word(c.text)), c.text) << c.text;
  }
}

TEST(Snippets, TomlStringTable) {
  struct Case {
    std::string text;
    std::string toml;
  };
  // The NUL row passes its length, 5, because a plain literal would stop at "nul". Control bytes
  // with no short escape become four hex digits, while UTF-8 bytes pass through unchanged.
  const Case cases[] = {
      {"/home/u/Ulvane", "\"/home/u/Ulvane\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\r\ttab\b\f", "\"line\\nbreak\\r\\ttab\\b\\f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1F\x7F", "\"\\u001f\\u007f\""},
      {"D:\\L\\x", "\"D:\\\\L\\\\x\""},
      {"caf\xC3\xA9 \xE2\x80\xA8", "\"caf\xC3\xA9 \xE2\x80\xA8\""},
      {"$`!'", "\"$`!'\""},
  };
  for (const Case& c : cases) EXPECT_EQ(toml_string(c.text), c.toml) << c.text;
}

TEST(Snippets, ArgsJsonAndCliCommands) {
  EXPECT_EQ(snippet_args_json("D:\\L", "VS Code"), "[\"--library\", \"D:\\\\L\", \"--bot\", \"VS Code\"]");
  const ClaudeCliCommands c = via_cli_commands("/opt/u/ulvane-mcp", "/home/u/it's $x");
  EXPECT_EQ(c.add,
            "claude mcp add ulvane --scope user -- \"/opt/u/ulvane-mcp\" --library '/home/u/it'\\''s $x' --bot "
            "\"Claude Code\"");
  EXPECT_EQ(c.remove, "claude mcp remove ulvane --scope user");
}

TEST(Snippets, WordsChooseTheirText) {
  const connect::ServerTarget target{"/opt/u/ulvane-mcp", "/L"};
  struct Case {
    std::string word;
    std::string first_line;  // empty: no snippet
  };
  // Case is ignored, but separators count: GEMINI-CLI is found and "gemini cli" is not.
  const Case cases[] = {
      {"Cursor", "Cursor: merge into ~/.cursor/mcp.json (picked up live)"},
      {"CURSOR", "Cursor: merge into ~/.cursor/mcp.json (picked up live)"},
      {"claude_code", "Claude Code: run this once (user scope)"},
      {"desktop", "Claude Desktop: merge into ~/.config/Claude/claude_desktop_config.json, then restart Claude Desktop"},
      {"Copilot", "VS Code / Copilot: merge into ~/.config/Code/User/mcp.json (or a workspace .vscode/mcp.json)"},
      {"code", "VS Code / Copilot: merge into ~/.config/Code/User/mcp.json (or a workspace .vscode/mcp.json)"},
      {"OpenAI", "ChatGPT desktop + Codex: add to ~/.codex/config.toml (one entry covers ChatGPT desktop, the Codex CLI "
                 "and the IDE extension; restart them)"},
      {"Codeium", "Windsurf: merge into mcp_config.json in ~/.config/devin/ (newer builds) or ~/.codeium/windsurf/, "
                  "whichever exists"},
      {"GEMINI-CLI", "Gemini CLI: run this once"},
      {"grok-bot", "Grok Bot runs in the cloud, so it can't reach Ulvane on this PC. Use copy and paste instead:"},
      {"vs-code", ""},
      {"gemini cli", ""},
      {"all", ""},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> text = snippet_text(c.word, target);
    // Text without a line break is compared whole, since find then gives npos.
    EXPECT_EQ(text ? text->substr(0, text->find('\n')) : "", c.first_line) << c.word;
  }
}

}  // namespace
}  // namespace ulvane::cli
