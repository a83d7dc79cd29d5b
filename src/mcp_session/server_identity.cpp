/*
 * Supplies the fixed answers with which the server introduces itself, and picks the protocol
 * version. describe_server states one version, which it takes as given, so settle_protocol_version
 * has to run first; discover_result lists every known version and leaves the choice to the client.
 * Both draw on the same capabilities, server info and instruction text, so the two answers agree.
 */
#include "mcp_session/server_identity.hpp"

namespace ulvane {

const std::string_view kServerInstructions =
    "You are connected to Ulvane, the user's project memory. Every session:\n"
    "1. EVERY TURN, FIRST: call idrel_focus with the user's prompt (or your intent) and your bot name, before "
    "working; work from the pack it returns.\n"
    "2. START of a session: call idrel_brief for the project (idrel_list if unsure). Follow its Rules.\n"
    "3. BEFORE EACH TASK: call idrel_recall with what you are about to do for the deeper lookup (full steps, "
    "gotchas, last time).\n"
    "4. AS YOU GO: log meaningful steps with idrel_log; record choices with idrel_decide; claim tasks with "
    "task_claim.\n"
    "5. END (or before your context runs out): call idrel_handoff with a summary and next steps.\n"
    "Replies carry short hints; follow them.\n"
    "When you learn something worth keeping, call idrel_note (any text; Ulvane files it).\n"
    "If the user says \"idrel this chat\" (to a project), summarize this whole conversation yourself and call "
    "idrel_ingest_chat\n"
    "with state, decisions, tasks, workflows, log and open questions. Send the transcript only if they ask to "
    "keep it.\n"
    "If the user wants to catch up or start fresh on a project, call idrel_catch_up and work from it.\n"
    "Keep entries short and factual. Never write passwords, API keys, tokens or personal data. Ulvane will "
    "refuse them.\n"
    "Don't copy whole files into Ulvane; link paths instead. If a write returns \"conflict\", re-read the "
    "section and merge.";

bool is_known_protocol_version(std::string_view v) {
  for (std::string_view known : kMcpProtocolVersions) {
    if (v == known) return true;
  }
  return false;
}

std::string settle_protocol_version(std::string_view asked) {
  // Versions are dates written year first, so comparing them as text orders them by time.
  // "2025-03-26" passes both tests and is returned as asked; "2026-07-28" fails the first and an
  // unlisted "2025-01-01" the second, and both go on to the search.
  if (asked < kPerRequestVersion && is_known_protocol_version(asked)) return std::string(asked);
  std::string_view best;
  // Finds the greatest version below the per-request one whatever the order of the array, so an
  // entry added there needs no change here. The empty start value sorts below every version.
  for (std::string_view known : kMcpProtocolVersions) {
    if (known < kPerRequestVersion && known > best) best = known;
  }
  return std::string(best);
}

OrderedJson server_capabilities() {
  OrderedJson caps = OrderedJson::object();
  // An empty object announces the capability without its optional features, such as notices of a
  // changed list.
  caps["prompts"] = OrderedJson::object();
  caps["resources"] = OrderedJson::object();
  caps["tools"] = OrderedJson::object();
  return caps;
}

OrderedJson server_info() {
  OrderedJson info = OrderedJson::object();
  info["name"] = kServerName;
  info["version"] = kServerVersion;
  return info;
}

OrderedJson describe_server(std::string_view protocol_version) {
  OrderedJson r = OrderedJson::object();
  r["protocolVersion"] = protocol_version;
  r["capabilities"] = server_capabilities();
  r["serverInfo"] = server_info();
  r["instructions"] = kServerInstructions;
  return r;
}

OrderedJson discover_result() {
  OrderedJson r = OrderedJson::object();
  r["resultType"] = "complete";
  OrderedJson versions = OrderedJson::array();
  for (std::string_view v : kMcpProtocolVersions) versions.push_back(v);
  r["supportedVersions"] = std::move(versions);
  r["capabilities"] = server_capabilities();
  r["instructions"] = kServerInstructions;
  r["ttlMs"] = 0;
  r["cacheScope"] = "private";
  OrderedJson meta = OrderedJson::object();
  // The server info sits under _meta in this answer, whereas describe_server gives it as a
  // top-level serverInfo.
  meta["io.modelcontextprotocol/serverInfo"] = server_info();
  r["_meta"] = std::move(meta);
  return r;
}

}  // namespace ulvane
