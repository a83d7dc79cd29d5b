// What both ends of the Library pipe agree on: the Library key and the socket that it names, the
// frame (4-byte little-endian length, then one compact UTF-8 JSON value of at most 8388608 bytes),
// the request and reply records, and the time limits.
//
// The key hashes the canonical path exactly as the file system spells it: Linux paths are
// case-sensitive, so "~/Work" and "~/work" are two Libraries with two keys, and a backslash is an
// ordinary character of a name, not a separator.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/base/caller.hpp"
#include "core/base/version.hpp"
#include "platform/local_socket.hpp"

namespace ulvane {

inline constexpr std::uint32_t kMaxFrameBytes = 8388608;
inline constexpr int kPipeProtocolVersion = 1;
inline constexpr std::string_view kPipeServerName = "ulvane";
// How long a process that finds the lock taken while nobody answers on the socket waits before it
// settles on read-only. A holder takes the lock first and opens its socket only once its Library is
// open, which takes a while on a large Library: while the lock names a process that runs, the wait
// goes on up to the long bound; a holder not named yet (its line is written just after the lock is
// taken) or one that is gone gets the short one.
inline constexpr std::chrono::milliseconds kHolderStartWait{5000};
inline constexpr std::chrono::milliseconds kHolderOpenWait{60000};

// Time limits of the pipe; the defaults are the programs' own, tests pass short ones.
struct PipeTimings {
  std::chrono::milliseconds frame_body{10000};    // a frame's body, once its length has arrived
  std::chrono::milliseconds reply_write{10000};   // the holder writing one answer
  std::chrono::milliseconds request_send{10000};  // the forwarder writing one request
  std::chrono::milliseconds answer{120000};       // the forwarder waiting for one answer
  std::chrono::milliseconds busy_window{2000};    // connecting while the holder's queue is full
  std::chrono::milliseconds holder_start{kHolderStartWait};  // a holder not named or gone, to answer
  std::chrono::milliseconds holder_open{kHolderOpenWait};    // a running holder, to open and answer
};

// The 16 lower-case hex digits that name a Library folder: the short hash of its canonical path (its
// absolute, normalised path when it cannot be resolved, the path as given when even that fails),
// trailing separators removed. Never fails.
std::string library_key_of(const std::filesystem::path& folder);

// The socket of a Library: "<user socket folder>/ulvane-<key>.sock". The folder is not checked here.
std::filesystem::path pipe_socket_path(const std::filesystem::path& folder);

// ---- frames ----

enum class FrameReadKind {
  value,          // one JSON value
  end_of_stream,  // the peer closed at a frame boundary (or within the 4 length bytes)
  timed_out,      // the caller's overall deadline passed first
  stopped,        // the stop signal fired
  error,          // `error` says what: over-long length, body time-out, early eof, bad JSON, I/O
};

struct FrameRead {
  FrameReadKind kind = FrameReadKind::error;
  Json value;
  std::string error;
};

// Reads one frame. The length prefix is awaited until `deadline` (without a limit when absent); the
// body must then arrive within `body_limit` (and before `deadline`).
FrameRead read_frame(platform::LocalStream& stream, platform::SocketDeadline deadline,
                     const platform::StopSignal* stop = nullptr,
                     std::chrono::milliseconds body_limit = PipeTimings{}.frame_body);

enum class FrameWriteFail { too_large, timed_out, stopped, io };

struct FrameWriteError {
  FrameWriteFail kind;
  std::string text;  // "message too large", "send timed out", "stopped", or the system's text
};

// The frame's bytes: length and body in one buffer; "message too large" past the limit.
std::expected<std::string, std::string> encode_frame(const Json& value);
// Writes one frame, length and body as one buffer, completely or not at all.
std::expected<void, FrameWriteError> write_frame(platform::LocalStream& stream, const Json& value,
                                                 platform::SocketDeadline deadline,
                                                 const platform::StopSignal* stop = nullptr);

// ---- records ----

// Request objects without `v` and `id` (the client sets both).
Json pipe_hello_request();
Json pipe_call_request(std::string_view tool, Json args, const Caller& caller);
Json pipe_admin_request(std::string_view command, Json args, const Caller& caller);
Json pipe_connected_request(const Caller& caller);
Json pipe_resources_request();
Json pipe_resource_read_request(std::string_view idrel, std::string_view path, const Caller& caller);

// Replies: {"id","ok":true,"result","v":1} and {"error","id","ok":false,"v":1}. `error_object` is a
// tool error object.
Json pipe_reply_ok(Json id, Json result);
Json pipe_reply_failure(Json id, Json error_object);

// The `result` of "hello".
Json hello_reply(std::string_view library_key, std::uint64_t pid);

// True when `reply` is an object whose `id` is the non-negative integer `id` (not 7.0, not "7").
bool reply_matches(const Json& reply, std::uint64_t id);
// True exactly when `ok` is the JSON value true.
bool reply_succeeded(const Json& reply);

}  // namespace ulvane
