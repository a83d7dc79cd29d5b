// The server test: starts the program a configured entry names (same command, arguments and extra
// environment, the bot renamed "Ulvane Connect Test"), speaks initialize and tools/list with it over
// its standard input and output under one deadline, counts the tools, then kills the child and waits
// for it. A detached reader thread owns the child's output and hands parsed lines over a channel.
#pragma once

#include <expected>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/access/job_channel.hpp"
#include "core/base/json_text.hpp"
#include "platform/child_process.hpp"

namespace ulvane::connect {

inline constexpr std::string_view kTestBotName = "Ulvane Connect Test";
inline constexpr std::size_t kExpectedTools = 23;
inline constexpr std::chrono::seconds kDefaultTestLimit{20};
// A line longer than this from the server is skipped like one that does not parse.
inline constexpr std::size_t kMaxServerLine = 16u << 20;

struct ServerTestResult {
  bool ok = false;
  std::uint64_t handshake_ms = 0;
  std::uint64_t total_ms = 0;
  std::size_t tools = 0;
  std::string server;
  std::string detail;
};

ServerTestResult run_server_test(const Json& entry, std::chrono::milliseconds limit = kDefaultTestLimit);

std::vector<std::string> test_args(const std::vector<std::string>& args);

// The messages the reader thread has parsed; closed for sending once it has ended.
using MessageChannel = JobChannel<Json>;
using Deadline = std::chrono::steady_clock::time_point;

// One message as a compact line; the failure text when the child closed its input.
std::optional<std::string> send_message(platform::ChildProcess& child, const Json& message);
// The reply with the whole-number id `id`; everything else is dropped on the way.
std::expected<Json, std::string> await_reply(MessageChannel& channel, Deadline deadline, std::int64_t id);

}  // namespace ulvane::connect
