/*
 * Builds the prompts a user pastes into an AI tool, by filling fixed templates with paths,
 * addresses, names and shared rule texts. The local agent prompt looks up its agent in a table and
 * joins a setup step, a reload step and a rules block. The remote prompts first work out access
 * and Idrel wording, then reuse it across their templates. Nothing is stored or sent, so the same
 * input gives the same text. Values must be quoted for the shell, TOML or JSON before they enter a
 * template, because the templates insert them as they are.
 */
#include "appkit/setup_prompts.hpp"

#include <array>

#include <fmt/format.h>

#include "bridge/token_scope.hpp"
#include "connect/connect_error.hpp"
#include "connect_cli/snippets.hpp"
#include "core/base/json_text.hpp"
#include "core/base/text.hpp"
#include "core/packs/catch_up_text.hpp"

namespace fs = std::filesystem;

namespace ulvane {

namespace {

// Shared by the local agent prompt and the custom connector prompt. Its last sentence repeats
// kSecretsRule, so a change to one belongs in the other too.
constexpr std::string_view kWorkingRules =
    "Working rules (every session):\n"
    "- First step on each turn: call idrel_focus with my prompt (or your intent) and your bot name, then work from "
    "the pack it returns.\n"
    "- Start of a session: call idrel_brief for the project (idrel_list if unsure) and follow its Rules.\n"
    "- Before each task: call idrel_recall with what you are about to do for the deeper lookup (full workflow "
    "steps, gotchas, last time).\n"
    "- As you go: log meaningful steps with idrel_log, record choices with idrel_decide, and send anything worth "
    "keeping to idrel_note.\n"
    "- End (or before your context runs out): call idrel_handoff with a short summary and next steps.\n"
    "Never put passwords, API keys, tokens or personal details into Ulvane.";

// Used in both remote bot prompts, which carry this and kSecretsRule instead of the full working
// rules.
constexpr std::string_view kSaveRule =
    "When I say \"save everything\", summarize our whole conversation and call idrel_ingest_chat with state, "
    "decisions, tasks, workflows, log and open questions. Keep using idrel_note and idrel_log as we go.";

constexpr std::string_view kSecretsRule = "Never put passwords, API keys, tokens or personal details into Ulvane.";

constexpr std::string_view kEveryIdrel = "every Idrel";

// What differs between the supported agents besides their setup and reload steps, which are chosen
// by id in setup_step and reload_step.
struct Agent {
  std::string_view id;
  std::string_view rules_file;
  // The bot name the setup writes, which idrel_ping greets.
  std::string_view bot;
};

// The ids are compared again as literals in setup_step and reload_step, where the last case has no
// test and serves Cursor. A new row without branches there would get Cursor's instructions.
constexpr std::array<Agent, 4> kAgents = {{{"claude-code", "CLAUDE.md", "Claude Code"},
                                           {"codex", "AGENTS.md", "Codex"},
                                           {"gemini", "GEMINI.md", "Gemini CLI"},
                                           {"cursor", ".cursor/rules/ulvane.mdc", "Cursor"}}};

std::string shell_path(const fs::path& p) { return cli::shell_word(connect::path_text(p)); }

// A TOML literal string holds anything but ' and control characters; a path with one of those
// becomes a basic string with escapes.
std::string toml_path(const fs::path& p) {
  const std::string text = connect::path_text(p);
  for (unsigned char c : text) {
    if (c == '\'' || c < 0x20 || c == 0x7F) return cli::toml_string(text);
  }
  return "'" + text + "'";
}

// Returns the text of step 1. The --bot name is spelled out in each template and must match
// Agent::bot, because step 3 tells the user that idrel_ping greets that name.
std::string setup_step(const Agent& agent, const fs::path& exe, const fs::path& library) {
  if (agent.id == "claude-code") {
    // The "--" stands before the program, so the flags after it belong to the Ulvane server and
    // not to the claude command.
    return fmt::format(
        "Add the Ulvane MCP server at user scope (so every project gets it). Run exactly:\n"
        "   claude mcp add ulvane --scope user -- {} --library {} --bot \"Claude Code\"\n"
        "   If an \"ulvane\" server already exists, show me its current command (claude mcp get ulvane) and ask "
        "before replacing it.",
        shell_path(exe), shell_path(library));
  }
  if (agent.id == "codex") {
    // Each path appears twice in different quoting: as a shell word in the command and as a TOML
    // string in the fallback block.
    return fmt::format(
        "Add the Ulvane MCP server. Run exactly:\n"
        "   codex mcp add ulvane -- {} --library {} --bot \"Codex\"\n"
        "   If that command isn't available in this Codex version, add this block to ~/.codex/config.toml instead "
        "(make a backup copy of the file first, and leave every other entry alone):\n"
        "   [mcp_servers.ulvane]\n"
        "   command = {}\n"
        "   args = [\"--library\", {}, \"--bot\", \"Codex\"]\n"
        "   If an [mcp_servers.ulvane] entry already exists, show it to me and ask before replacing it.",
        shell_path(exe), shell_path(library), toml_path(exe), toml_path(library));
  }
  if (agent.id == "gemini") {
    // Here the program comes before the "--", unlike in the two commands above. Doubled braces in
    // the template come out as single ones in the JSON.
    return fmt::format(
        "Add the Ulvane MCP server at user scope. Run exactly:\n"
        "   gemini mcp add -s user ulvane {} -- --library {} --bot \"Gemini CLI\"\n"
        "   If that command rejects the arguments, add this to the \"mcpServers\" object in ~/.gemini/settings.json "
        "instead (make a backup copy first, keep everything else as it is):\n"
        "   \"ulvane\": {{ \"command\": {}, \"args\": [\"--library\", {}, \"--bot\", \"Gemini CLI\"] }}\n"
        "   If an \"ulvane\" server already exists, show it to me and ask before replacing it.",
        shell_path(exe), shell_path(library), display_json_string(exe), display_json_string(library));
  }
  // Reached for Cursor, the one agent set up by editing a file alone, so its paths need only JSON
  // quoting.
  return fmt::format(
      "Add the Ulvane MCP server to Cursor's user config: ~/.cursor/mcp.json. Make a backup copy of the file first "
      "if it exists. Merge this entry into its \"mcpServers\" object, keeping every other server exactly as it is "
      "(create the file with just this if it doesn't exist):\n"
      "   \"ulvane\": {{ \"command\": {}, \"args\": [\"--library\", {}, \"--bot\", \"Cursor\"] }}\n"
      "   If an \"ulvane\" entry already exists, show it to me and ask before replacing it.",
      display_json_string(exe), display_json_string(library));
}

std::string_view reload_step(const Agent& agent) {
  if (agent.id == "claude-code") {
    return "Reload: MCP servers load when a session starts. Tell me to restart Claude Code (or run /mcp to "
           "reconnect), and wait until I say it's done.";
  }
  if (agent.id == "codex") {
    return "Reload: Codex reads MCP servers when a session starts. Tell me to start a new Codex session, and wait "
           "until I say it's done.";
  }
  if (agent.id == "gemini") {
    return "Reload: run /mcp refresh (or tell me to restart Gemini CLI) and check that ulvane is listed.";
  }
  return "Reload: Cursor picks up mcp.json on its own; if ulvane doesn't show as connected under Settings > MCP, tell "
         "me to toggle it off and on.";
}

// `s` without trailing white space (any Unicode white space).
std::string_view trim_end(std::string_view s) {
  // Walks forward because characters vary in length, and remembers the end of the last one that is
  // not white space. For "ab \n" that is 2, giving "ab"; a text of white space alone leaves 0 and
  // gives an empty view. The result points into s and lives no longer than its text.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char ch = decode_utf8(s, i);
    i += ch.size;
    if (!is_white_space(ch.cp)) end = i;
  }
  return s.substr(0, end);
}

}  // namespace

// The string and const char* overloads in the header lead here. Both types also convert to
// fs::path, so without those overloads such a call would be ambiguous.
std::string display_json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string display_json_string(const fs::path& path) { return display_json_string(connect::path_text(path)); }

std::optional<std::string> agent_setup_text(std::string_view agent_id, const fs::path& exe, const fs::path& library,
                                            const std::optional<std::string>& idrel) {
  const Agent* agent = nullptr;
  // The pointer refers to an element of a constant array, so it stays valid after the loop.
  for (const Agent& a : kAgents) {
    if (a.id == agent_id) agent = &a;
  }
  if (!agent) return std::nullopt;
  const std::string project = idrel ? *idrel : "<project>";
  // The numbered {0} puts the project in two places from one argument. The block must stay at
  // three lines, since step 4 of the prompt announces "these 3 lines"; their indent sets them
  // under that step.
  const std::string rules_block = fmt::format(
      "   ## Project memory (Ulvane)\n"
      "   First step on each turn: call idrel_focus(project \"{0}\", my prompt, your bot name) and work from its "
      "pack. At the start of a session call idrel_brief(\"{0}\") and follow its Rules; before each task call "
      "idrel_recall.\n"
      "   Log as you go with idrel_log, and call idrel_handoff with a summary and next steps at the end.",
      project);
  // The arguments follow the order of the placeholders: both steps, bot name, rules file, rules
  // block, project, working rules.
  return fmt::format(
      "Please connect yourself to Ulvane, my local project memory, and then follow its working rules.\n"
      "\n"
      "1. {}\n"
      "2. {}\n"
      "3. Prove it works: call the idrel_ping tool and tell me its reply (it greets \"{}\"). If the tool isn't "
      "available, show me the error and stop there.\n"
      "4. ASK me first, and only if I say yes: add these 3 lines to this project's {} (create it if missing; change "
      "nothing else in it):\n"
      "{}\n"
      "5. From now on, follow the working rules below. Today, start with idrel_brief for \"{}\", and on every turn "
      "call idrel_focus first, before working.\n"
      "\n"
      "{}\n",
      setup_step(*agent, exe, library), reload_step(*agent), agent->bot, agent->rules_file, rules_block, project,
      kWorkingRules);
}

std::string keep_me_updated_text(std::string_view primer) {
  // The leading line break means only a line that starts with these words counts, and not one at
  // the very start of the primer. When nothing is found, cut is npos and substr keeps the whole
  // text. For "Goal: x\n\nKeep me updated: ..." cut is 8, and trimming the remaining line break
  // leaves "Goal: x".
  const auto cut = primer.find("\nKeep me updated:");
  const std::string_view kept = trim_end(primer.substr(0, cut));
  return fmt::format(
      "{}\n"
      "\n"
      "---\n"
      "How we keep this project saved (Ulvane pack habit):\n"
      "- First step on each turn: re-read the catch-up's Rules, goal and current task against my prompt (the chat "
      "edition of idrel_focus), then work.\n"
      "- Work from the catch-up above: follow its Rules, and before each task check its workflows and recent "
      "decisions.\n"
      "- As we go, keep a running ULVANE PACK in mind: decisions with reasons, tasks, workflows we work out, and "
      "what happened.\n"
      "- When I say \"save everything\" or \"write everything you need to keep saved so far\", reply with only this "
      "block, filled in with everything so far:\n"
      "\n"
      "{}\n"
      "\n"
      "Working rules, chat edition: each turn, focus on the catch-up's Rules and current task first; check workflows "
      "before each task, note decisions as we go, and print the pack at the end.\n",
      kept, kUlvanePackTemplate);
}

// Takes the access wording ready-made and inserts names and Idrels without trimming them, unlike
// remote_bot_prompts, which derives the wording from a scope and cleans its input.
std::optional<std::string> custom_connector_text(bool enabled, std::string_view public_url, std::string_view local_url,
                                                 std::string_view token_name, std::string_view access,
                                                 const std::vector<std::string>& idrels) {
  if (!enabled || public_url.empty()) return std::nullopt;
  std::string list;
  // An empty list stands for every Idrel, and so does a "*" anywhere in it: {"shop", "*"} reads
  // "every Idrel", replacing the list joined so far.
  bool every = idrels.empty();
  for (const auto& id : idrels) {
    if (id == "*") every = true;
    if (!list.empty()) list += ", ";
    list += id;
  }
  if (every) list = kEveryIdrel;
  return fmt::format(
      "Please add Ulvane, my project memory, as a custom remote MCP server named \"ulvane\".\n"
      "\n"
      "- Server URL: {}\n"
      "  (On my own PC the same server is also at {}.)\n"
      "- Transport: Streamable HTTP (plain JSON replies).\n"
      "- Authentication: send the header  Authorization: Bearer <token>\n"
      "  I'll paste the token myself; Ulvane shows it to me only once. Never repeat it back in chat or save it "
      "anywhere else.\n"
      "- This token is for \"{}\": {} on {}.\n"
      "- New project? If the token can create Idrels, call idrel_create (or idrel_focus with a project name from the "
      "token's list) and Ulvane sets it up; it shows in my app right away, and you can fill it from there. A "
      "read-only token can't create Idrels.\n"
      "\n"
      "Then:\n"
      "1. Call the idrel_ping tool and tell me its reply. If you get \"Ulvane is offline\", \"paused\" or a 401/403, "
      "tell me exactly what came back and stop.\n"
      "   From then on, call idrel_focus first on every turn (with my prompt and your bot name) and work from its "
      "pack.\n"
      "2. When I say \"save everything\" or \"write everything you need to keep saved so far\", summarize our whole "
      "conversation yourself and call idrel_ingest_chat with state, decisions, tasks, workflows, log and open "
      "questions (sending it twice only adds what's new). Then keep using idrel_note and idrel_log as we go.\n"
      "3. If Ulvane can't be reached, finish with an ULVANE PACK instead (I'll drop it on the orb).\n"
      "\n"
      "{}\n",
      public_url, local_url, token_name, access, list, kWorkingRules);
}

// Prepares the shared pieces once, so that both prompts name the same access, Idrels and address,
// then fills the two templates. The token appears only as token_placeholder.
RemoteBotPrompts remote_bot_prompts(std::string_view public_url, std::string_view local_url,
                                    std::string_view token_name, std::string_view scope, bool can_create,
                                    const std::vector<std::string>& idrels, std::string_view token_placeholder) {
  // The name lands inside bullet points, where a line break would split the sentence.
  const std::string bot = one_line(token_name);
  const std::string_view trimmed_url = trim_white_space(public_url);
  // With no public address the prompts are still built, with a visible marker where the URL
  // belongs.
  const std::string server_url = trimmed_url.empty() ? "<SERVER_URL>" : std::string(trimmed_url);
  // can_create matters only for a read-write scope; otherwise the text says "read-only" whatever
  // its value.
  std::string_view access = "read-only";
  if (scope_is_read_write(scope)) {
    access = can_create ? "read-write, and it can create new Idrels" : "read-write (it can't create Idrels)";
  }
  // The views point into the caller's idrels, which outlives this call. Blank entries are dropped,
  // so {" shop ", "", "blog"} becomes "shop, blog".
  std::vector<std::string_view> items;
  bool every = false;
  for (const auto& id : idrels) {
    const std::string_view t = trim_white_space(id);
    if (t.empty()) continue;
    if (t == "*") every = true;
    items.push_back(t);
  }
  std::string list;
  if (items.empty() || every) {
    list = kEveryIdrel;
  } else {
    for (std::string_view t : items) {
      if (!list.empty()) list += ", ";
      list += t;
    }
  }
  const std::string token_line = fmt::format("This token is for \"{}\": {}. Idrels: {}.", bot, access, list);
  const std::string_view trimmed_local = trim_white_space(local_url);
  // The piece brings its own leading line break and sits directly behind the server URL, so
  // leaving it out leaves no empty line.
  const std::string local_line =
      trimmed_local.empty() ? std::string() : fmt::format("\n  (On my own PC the same server is also at {}.)", trimmed_local);
  // Quoted as JSON for the example request, where a quotation mark in the name would otherwise end
  // the string early.
  const std::string bot_json = display_json_string(std::string_view(bot));
  // Without a "*" the first named Idrel is the project; items are never all "*" here.
  const std::string focus_args =
      !every && !items.empty()
          ? fmt::format("{{\"project\":{},\"intent\":\"<my message>\",\"bot\":{}}}", display_json_string(items.front()),
                        bot_json)
          : fmt::format("{{\"intent\":\"<my message>\",\"bot\":{}}}", bot_json);

  RemoteBotPrompts out;
  // For apps that can register an MCP server: the app makes the calls, so the text needs only the
  // address, the header and the habits.
  out.connector = fmt::format(
      "Please add Ulvane, my project memory, as a remote MCP server (connector).\n"
      "\n"
      "- Name: ulvane\n"
      "- Server URL: {}{}\n"
      "- Transport: Streamable HTTP\n"
      "- Header: Authorization: Bearer {}\n"
      "  I'll give you the token separately. Never repeat it back in chat or save it anywhere else.\n"
      "- {}\n"
      "\n"
      "Then:\n"
      "1. Call idrel_ping and tell me its reply. If you get a 401 or 403, \"paused\" or \"Ulvane is offline\", tell me "
      "exactly what came back and stop.\n"
      "2. On every turn, call idrel_focus first (with my prompt and your bot name, \"{}\") and work from the pack it "
      "returns.\n"
      "3. {}\n"
      "\n"
      "{}\n",
      server_url, local_line, token_placeholder, token_line, bot, kSaveRule, kSecretsRule);
  // For bots that send the HTTP requests themselves, hence the full example bodies. In the
  // idrel_focus example the placeholder is followed by four closing braces, which print as two:
  // one ends params, the other the request. Braces inside focus_args are not read again by the
  // formatter, so they need no doubling.
  out.direct = fmt::format(
      "Please connect to Ulvane, my project memory, by calling it directly. No connector settings are needed.\n"
      "\n"
      "Your Ulvane token: I'll give it to you separately.\n"
      "- Keep it only in your own private, masked secret storage. Never echo it back, and never write it into notes, "
      "files, logs, memory or Ulvane itself.\n"
      "- {}\n"
      "\n"
      "How to call Ulvane:\n"
      "- POST {}\n"
      "- Headers: Content-Type: application/json, Accept: application/json, Authorization: Bearer {}\n"
      "- Body: one JSON-RPC 2.0 \"tools/call\" request. Examples (the token goes only in the header):\n"
      "  {{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{{\"name\":\"idrel_ping\",\"arguments\":{{}}}}}}\n"
      "  {{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{{\"name\":\"idrel_focus\",\"arguments\":{}}}}}\n"
      "- \"tools/list\" (same headers) lists every tool.\n"
      "\n"
      "If a call fails, stop and tell me exactly what came back:\n"
      "- 401: the token is missing, wrong or revoked.\n"
      "- 403, or a reply saying the token isn't allowed: it lacks that scope or Idrel.\n"
      "- \"paused\": I paused Remote in Ulvane.\n"
      "- \"Ulvane is offline\" or no reply: my PC or Ulvane is off. Don't retry in a loop.\n"
      "\n"
      "Then:\n"
      "1. Call idrel_ping and tell me its reply.\n"
      "2. On every turn, call idrel_focus first and work from the pack it returns.\n"
      "3. {}\n"
      "\n"
      "Older connector: if you already have an \"ulvane\" connector on an older token, don't delete it. Tell me it "
      "exists, and use this new token through direct calls.\n"
      "\n"
      "{}\n",
      token_line, server_url, token_placeholder, focus_args, kSaveRule, kSecretsRule);
  return out;
}

}  // namespace ulvane
