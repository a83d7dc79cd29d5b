// Copy-paste setups: for every AI tool, the text that makes it start ulvane-mcp on a Library by hand
// (a command to run once, a JSON or TOML block to merge, or for a cloud bot copy-and-paste steps),
// and the `claude mcp` commands of --via-cli. Pure text; nothing here writes a file.
//
// Paths appear in three forms: a shell word in command lines (double quotes when that is safe, else
// POSIX single quotes, so a pasted command never runs part of a path), a JSON string, and a TOML
// string. Bytes of a path that are not UTF-8 show as U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "connect/ai_tools.hpp"

namespace ulvane::cli {

// The words `snippet` knows, in the order messages name them, joined by ", ".
inline constexpr std::string_view kSnippetToolList =
    "claude-code, cursor, claude-desktop, codex, chatgpt, vscode, windsurf, gemini, grok";
// Stands in for the Library when none is given, so the snippet can be completed by hand.
inline constexpr std::string_view kPlaceholderLibrary = "/home/<you>/Documents/Ulvane";

// None for a word that names no tool. Case does not matter.
std::optional<std::string> snippet_text(std::string_view word, const connect::ServerTarget& target);
// The one-click tool's snippet with a line end before and after it.
std::string tool_snippet(connect::ToolId tool, const connect::ServerTarget& target);

struct ClaudeCliCommands {
  std::string add;
  std::string remove;
};
ClaudeCliCommands via_cli_commands(const std::filesystem::path& exe, const std::filesystem::path& library);

// ["--library", <library>, "--bot", <bot>] on one line.
std::string snippet_args_json(const std::filesystem::path& library, std::string_view bot);
// A TOML basic string: `"` and `\` escaped, control characters as \b \t \n \f \r or \uXXXX, DEL too.
std::string toml_string(std::string_view text);
// One shell word that a POSIX shell reads back as exactly `text`.
std::string shell_word(std::string_view text);

}  // namespace ulvane::cli
