/*
 * Builds the setup text for each tool by putting a target's program and Library paths into fixed
 * templates. snippet_text maps a typed word to a template, while tool_snippet starts from a known
 * ToolId; both reach one_click_text for the one-click tools. Each path is quoted for the place it
 * lands in, through shell_word, json_path or toml_string, and these return the surrounding quotes
 * too, so templates must not add their own.
 */
#include "connect_cli/snippets.hpp"

#include <fmt/format.h>

#include "connect/connect_error.hpp"
#include "connect/connect_plan.hpp"
#include "connect/member_edit.hpp"
#include "core/base/json_text.hpp"
#include "core/base/text.hpp"

namespace ulvane::cli {

namespace {

using connect::path_text;
using connect::ToolId;

std::string json_path(const std::filesystem::path& p) { return connect::quote_json(path_text(p)); }

std::string claude_add_command(const connect::ServerTarget& target) {
  // The "--" ends the options of `claude mcp add`, so --library and --bot are passed to the server
  // program instead of being read by claude.
  return fmt::format("claude mcp add ulvane --scope user -- {} --library {} --bot \"Claude Code\"",
                     shell_word(path_text(target.exe)), shell_word(path_text(target.library)));
}

std::string one_click_header(ToolId tool, const connect::ServerTarget& target) {
  switch (tool) {
    case ToolId::claude_code:
      return "Claude Code: run this once (user scope)\n"
             "\n"
             "  " + claude_add_command(target) + "\n"
             "\n"
             "or merge this into ~/.claude.json (top-level \"mcpServers\"):\n";
    case ToolId::cursor:
      return "Cursor: merge into ~/.cursor/mcp.json (picked up live)\n";
    case ToolId::claude_desktop:
      // Claude Desktop leaves the switch and uses the return below it, which also gives the
      // function a result for a value outside the enumeration.
      break;
  }
  return "Claude Desktop: merge into ~/.config/Claude/claude_desktop_config.json, then restart Claude Desktop\n";
}

std::string one_click_text(ToolId tool, const connect::ServerTarget& target) {
  // The entry comes from expected_entry, so the pasted block is not a second, hand-kept
  // description of it. The four spaces match the depth of the "ulvane" key in the block below,
  // where the entry is inserted.
  const std::string entry = connect::to_pretty_json(connect::expected_entry(tool, target), "    ", {"  ", "\n"});
  const std::string block = "{\n  \"mcpServers\": {\n    \"ulvane\": " + entry + "\n  }\n}";
  return one_click_header(tool, target) + "\n" + block + "\n";
}

// The block that VS Code, Windsurf and Gemini CLI share: "command" and "args" under `servers_key`.
std::string servers_block(std::string_view servers_key, bool typed, const connect::ServerTarget& target,
                          std::string_view bot) {
  // Doubled braces print as single ones in fmt. The "type" line is inserted together with its line
  // end, or as nothing at all, so leaving it out does not leave a blank line in the block.
  return fmt::format(
      "{{\n"
      "  \"{}\": {{\n"
      "    \"ulvane\": {{\n"
      "{}"
      "      \"command\": {},\n"
      "      \"args\": {}\n"
      "    }}\n"
      "  }}\n"
      "}}\n",
      servers_key, typed ? "      \"type\": \"stdio\",\n" : "", json_path(target.exe),
      snippet_args_json(target.library, bot));
}

std::string vscode_text(const connect::ServerTarget& target) {
  // VS Code differs from the other users of this block in two ways: its key is "servers", and its
  // entry carries a "type".
  return "VS Code / Copilot: merge into ~/.config/Code/User/mcp.json (or a workspace .vscode/mcp.json)\n"
         "\n" +
         servers_block("servers", true, target, "VS Code");
}

std::string windsurf_text(const connect::ServerTarget& target) {
  return "Windsurf: merge into mcp_config.json in ~/.config/devin/ (newer builds) or ~/.codeium/windsurf/, "
         "whichever exists\n"
         "\n" +
         servers_block("mcpServers", false, target, "Windsurf");
}

std::string gemini_text(const connect::ServerTarget& target) {
  return fmt::format(
             "Gemini CLI: run this once\n"
             "\n"
             "  gemini mcp add -s user ulvane {} --library {} --bot \"Gemini CLI\"\n"
             "\n"
             "or merge into ~/.gemini/settings.json:\n"
             "\n",
             shell_word(path_text(target.exe)), shell_word(path_text(target.library))) +
         servers_block("mcpServers", false, target, "Gemini CLI");
}

std::string codex_text(const connect::ServerTarget& target) {
  // Both paths go through toml_string, not json_path, because the two formats disagree on the DEL
  // character.
  return fmt::format(
      "ChatGPT desktop + Codex: add to ~/.codex/config.toml (one entry covers ChatGPT desktop, the Codex CLI and "
      "the IDE extension; restart them)\n"
      "\n"
      "[mcp_servers.ulvane]\n"
      "command = {}\n"
      "args = [\"--library\", {}, \"--bot\", \"ChatGPT desktop\"]\n",
      toml_string(path_text(target.exe)), toml_string(path_text(target.library)));
}

constexpr std::string_view kGrokText =
    "Grok Bot runs in the cloud, so it can't reach Ulvane on this PC. Use copy and paste instead:\n"
    "\n"
    "1. Catch me up (into Grok): in a connected tool, say \"call idrel_catch_up for <project> with for = paste\"\n"
    "and paste the primer it returns as your first message to Grok.\n"
    "2. Ulvane pack (back out): at the end, ask Grok: \"Summarize this chat as an Ulvane pack: state, decisions\n"
    "(with why), tasks, workflows, log lines and open questions.\" Then, in a connected tool, say\n"
    "\"idrel this chat to <project>\" and paste Grok's pack; it files it with one idrel_ingest_chat call.\n"
    "Leave out passwords, API keys and personal details; Ulvane scrubs them anyway.\n";

// The match is exact and case-sensitive, so the lists passed in must be lower case, as
// snippet_text lowers the typed word beforehand.
bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (word == w) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> snippet_text(std::string_view word, const connect::ServerTarget& target) {
  std::string lowered;
  for_each_char(word, [&](char32_t cp, std::size_t, std::size_t) { append_lower(lowered, cp); });
  // One-click names are tried first and the aliases after them. For example "Copilot" is lowered
  // to "copilot", is no one-click name, and ends at the VS Code text.
  if (auto tool = connect::parse_tool_id(lowered)) return one_click_text(*tool, target);
  if (is_one_of(lowered, {"code", "vscode", "copilot"})) return vscode_text(target);
  if (is_one_of(lowered, {"codex", "openai", "chatgpt", "chatgpt-desktop"})) return codex_text(target);
  if (is_one_of(lowered, {"devin", "codeium", "windsurf"})) return windsurf_text(target);
  if (is_one_of(lowered, {"gemini", "gemini-cli"})) return gemini_text(target);
  if (is_one_of(lowered, {"grok", "grok-bot"})) return std::string(kGrokText);
  return std::nullopt;
}

std::string tool_snippet(ToolId tool, const connect::ServerTarget& target) {
  std::string out = "\n";
  out += one_click_text(tool, target);
  out += '\n';
  return out;
}

ClaudeCliCommands via_cli_commands(const std::filesystem::path& exe, const std::filesystem::path& library) {
  // The braces fill `add` and then `remove` by position, so reordering the struct's fields would
  // swap the two commands.
  return {claude_add_command({exe, library}), "claude mcp remove ulvane --scope user"};
}

std::string snippet_args_json(const std::filesystem::path& library, std::string_view bot) {
  return "[\"--library\", " + json_path(library) + ", \"--bot\", " + connect::quote_json(bot) + "]";
}

std::string toml_string(std::string_view text) {
  // A JSON string is a TOML basic string with the same escapes, except that TOML also wants DEL escaped.
  std::string json;
  append_json_string(json, text);
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    // Checking single bytes is enough: in UTF-8 every byte of a multi-byte character is 0x80 or
    // above, so 0x7F can only be DEL itself.
    if (c == '\x7F') {
      out += "\\u007f";
    } else {
      out += c;
    }
  }
  return out;
}

std::string shell_word(std::string_view text) {
  // Inside double quotes a shell still expands $ and `, and reads \ and " (and ! in an interactive
  // bash); any of them sends the path to single quotes, where only ' itself needs care.
  std::string out;
  out.reserve(text.size() + 2);
  // A single quote is not in this list because it is an ordinary character inside double quotes:
  // it's becomes "it's". Spaces need nothing more either, and empty text becomes "", which still
  // counts as one word.
  if (text.find_first_of("\"$`\\!") == std::string_view::npos) {
    out += '"';
    out += text;
    out += '"';
    return out;
  }
  out += '\'';
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
      // added, and the quoting opened again: $a'b becomes '$a'\''b', which the shell joins back
      // into one word.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace ulvane::cli
