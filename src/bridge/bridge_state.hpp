// What one start of remote access shares between all its request tasks (the HTTP endpoint's and the
// relay link's): the Library folder, the port, the 23 tool definitions (built once), the rate table,
// the tool-call callback into the Library, the optional remote-access callback and the blocking pool.
// Only the rate table, the parsed settings and the pool change after construction; each has its
// own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bridge/audit_entry.hpp"
#include "bridge/remote_config_cache.hpp"
#include "bridge/request_guards.hpp"
#include "core/base/caller.hpp"
#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "mcp_session/task_pool.hpp"

namespace ulvane {

class SessionLibrary;

// Runs one tool for a caller and blocks until the Library answers, so request handlers call it off
// any I/O thread. Safe to call from several tasks at once.
using ToolCallback = std::function<Result<Json>(const std::string& tool, const Json& arguments, const Caller& caller)>;
// Hears of every audited answer; an empty function means nobody listens.
using RemoteAccessCallback = std::function<void(const AuditEntry& entry)>;

struct BridgeState {
  explicit BridgeState(RateTable::Clock rate_clock = {}) : rate_table(std::move(rate_clock)) {}

  std::filesystem::path library_dir;
  std::uint16_t port = 0;
  ToolCallback tool_call;
  RemoteAccessCallback on_remote_access;
  Json tool_list;  // the 23 definitions in table order; each tools/list answer copies it
  RateTable rate_table;
  RemoteConfigCache settings;  // the Library's remote.json, read for every request
  // Where every request's blocking work runs, the endpoint's and the relay's alike. It grows with
  // the work and never refuses or holds back a task: the endpoint's connection limit bounds its own
  // share, and a slow relayed call must not delay a quick one. Last, so it goes first.
  // Named, so a worker started from the endpoint's or the link's thread is not taken for it.
  TaskPool blocking_pool{SIZE_MAX, SIZE_MAX, "ulvane-bridge"};
};

std::shared_ptr<BridgeState> new_bridge_state(std::filesystem::path library_dir, std::uint16_t port,
                                              ToolCallback tool_call, RemoteAccessCallback on_remote_access = {},
                                              RateTable::Clock rate_clock = {});

// One definition per row of the tool table, in table order, members sorted by name.
Json bridge_tool_list();

// A callback that owns a share of the Library handle: a running call keeps it alive even when the
// state that held the callback is gone.
ToolCallback tool_call_callback(std::shared_ptr<SessionLibrary> library);

// The result of a tools/call: one text item (the pack text of idrel_brief, idrel_catch_up,
// idrel_recall and idrel_focus when it is a text, else the compact reply), the reply or the tool
// error object as structuredContent, and isError. Members sorted by name.
Json bridge_tool_result(std::string_view tool, const Result<Json>& outcome);

}  // namespace ulvane
