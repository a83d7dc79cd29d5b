// The texts the app hands the user to paste into an AI tool or a chat: a local agent's setup prompt,
// the catch-up text for a plain chat, the custom-connector prompt for a chat app, and the two
// prompts of a remote bot holding a token. Pure text, built afresh on every call.
//
// Paths go into command lines as one POSIX shell word (double quotes when nothing in them is special
// there, else single quotes), into TOML as a literal string when they can be one (else a basic
// string), and into JSON as a JSON string, so a pasted text never runs or breaks on part of a path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ulvane {

// The text as a JSON string: quotes around, backslashes, quotes and control characters escaped.
std::string display_json_string(std::string_view text);
std::string display_json_string(const std::filesystem::path& path);
inline std::string display_json_string(const std::string& text) { return display_json_string(std::string_view(text)); }
inline std::string display_json_string(const char* text) { return display_json_string(std::string_view(text)); }

// The setup prompt of "claude-code", "codex", "gemini" or "cursor" (exactly); none for any other id.
// Without an Idrel the project reads "<project>".
std::optional<std::string> agent_setup_text(std::string_view agent, const std::filesystem::path& exe,
                                            const std::filesystem::path& library,
                                            const std::optional<std::string>& idrel);

// A catch-up primer cut before its "Keep me updated:" line, then the pack habit and the ULVANE PACK.
std::string keep_me_updated_text(std::string_view primer);

// The prompt that adds the remote endpoint to a chat app; none while remote access is off or no
// public address is known.
std::optional<std::string> custom_connector_text(bool enabled, std::string_view public_url, std::string_view local_url,
                                                 std::string_view token_name, std::string_view access,
                                                 const std::vector<std::string>& idrels);

struct RemoteBotPrompts {
  std::string connector;
  std::string direct;
};

// The connector prompt and the direct-call prompt of a remote bot holding the token `token_name`.
RemoteBotPrompts remote_bot_prompts(std::string_view public_url, std::string_view local_url,
                                    std::string_view token_name, std::string_view scope, bool can_create,
                                    const std::vector<std::string>& idrels, std::string_view token_placeholder);

}  // namespace ulvane
