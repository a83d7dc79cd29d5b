/*
 * Maps a Library folder to its socket, carries JSON values over a stream as length-prefixed
 * frames, and builds and tests the request and reply objects. write_frame sends what encode_frame
 * lays out, and read_frame takes the same layout apart at the other end. Failures come back as
 * kinds, so a caller can tell a closed, slow or stopped stream from a broken one. Nothing is
 * remembered between calls: only the stream's position links one frame to the next, so frames must
 * be read whole and in order.
 */
#include "core/access/pipe_protocol.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/text.hpp"

namespace ulvane {

std::string library_key_of(const std::filesystem::path& folder) {
  std::string text;
  std::error_code ec;
  // canonical resolves symbolic links but needs the folder to exist, so a link and its target
  // share one key. The fallback only tidies the text: if "/home/a/x/../notes/" cannot be resolved,
  // it becomes "/home/a/notes/", and the loop below drops the last slash before hashing.
  auto canonical = std::filesystem::canonical(folder, ec);
  if (!ec) {
    text = canonical.native();
  } else if (!folder.empty()) {
    // This call sets ec anew, so the next line tests this result and not the failure of canonical.
    auto absolute = std::filesystem::absolute(folder, ec);
    text = ec ? folder.native() : absolute.lexically_normal().native();
  }
  while (!text.empty() && text.back() == '/') text.pop_back();
  return short_hash(text);
}

std::filesystem::path pipe_socket_path(const std::filesystem::path& folder) {
  return platform::user_socket_folder_path() / ("ulvane-" + library_key_of(folder) + ".sock");
}

// ---- frames ----

namespace {

FrameRead read_failure(FrameReadKind kind, std::string text = {}) {
  FrameRead r;
  r.kind = kind;
  r.error = std::move(text);
  return r;
}

// Only a failure that is neither the deadline nor the stop signal carries text; for those two the
// kind says it all.
FrameRead wait_failure(const std::error_code& ec) {
  if (ec == std::errc::timed_out) return read_failure(FrameReadKind::timed_out);
  if (ec == std::errc::operation_canceled) return read_failure(FrameReadKind::stopped);
  return read_failure(FrameReadKind::error, platform::error_text(ec));
}

}  // namespace

FrameRead read_frame(platform::LocalStream& stream, platform::SocketDeadline deadline,
                     const platform::StopSignal* stop, std::chrono::milliseconds body_limit) {
  unsigned char prefix[4];
  std::size_t got = 0;
  if (auto ec = stream.read_exact(reinterpret_cast<char*>(prefix), 4, got, deadline, stop)) return wait_failure(ec);
  // A stream that ends early is no error code from read_exact but a short count, so both results
  // have to be tested after each read.
  if (got < 4) return read_failure(FrameReadKind::end_of_stream);

  // Bytes 2c 01 00 00 give 0x2c + (0x01 << 8) = 44 + 256 = 300. Each byte is widened to 32
  // unsigned bits first, because a plain unsigned char would become a signed int, and a high last
  // byte would be shifted into its sign bit.
  std::uint32_t n = static_cast<std::uint32_t>(prefix[0]) | (static_cast<std::uint32_t>(prefix[1]) << 8) |
                    (static_cast<std::uint32_t>(prefix[2]) << 16) | (static_cast<std::uint32_t>(prefix[3]) << 24);
  // Checked before anything is allocated: the length comes from the other process.
  if (n > kMaxFrameBytes) {
    return read_failure(FrameReadKind::error,
                        fmt::format("message of {} bytes is over the {}-byte limit", n, kMaxFrameBytes));
  }

  // The body's clock starts only now, so a long idle wait for the prefix takes nothing from it.
  auto body_deadline = platform::SocketClock::now() + body_limit;
  // Decides which limit applies and how its expiry is reported. With a 10 s body limit, a deadline
  // 3 s away is used and gives timed_out; one 30 s away leaves the body limit in force, and its
  // expiry is an error.
  bool caller_first = deadline && *deadline < body_deadline;
  std::string body(n, '\0');
  if (auto ec = stream.read_exact(body.data(), n, got, caller_first ? deadline : body_deadline, stop)) {
    if (ec == std::errc::timed_out && !caller_first) return read_failure(FrameReadKind::error, "message body timed out");
    return wait_failure(ec);
  }
  // Unlike an end within the prefix, this is an error, since the length had announced more bytes.
  if (got < n) return read_failure(FrameReadKind::error, "early eof");

  auto value = parse_json(body);
  if (!value) return read_failure(FrameReadKind::error, "bad JSON: " + value.error());
  FrameRead r;
  r.kind = FrameReadKind::value;
  r.value = std::move(*value);
  return r;
}

std::expected<std::string, std::string> encode_frame(const Json& value) {
  std::string body = json_compact(value);
  // Tested before the cast to 32 bits, so the length cannot be cut short. The limit covers the
  // body alone: exactly kMaxFrameBytes passes, and the prefix comes on top.
  if (body.size() > kMaxFrameBytes) return std::unexpected(std::string("message too large"));
  auto n = static_cast<std::uint32_t>(body.size());
  std::string frame;
  frame.reserve(body.size() + 4);
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  frame += body;
  return frame;
}

std::expected<void, FrameWriteError> write_frame(platform::LocalStream& stream, const Json& value,
                                                 platform::SocketDeadline deadline,
                                                 const platform::StopSignal* stop) {
  // Encoding comes before any sending, so a value that is too large leaves the stream untouched
  // and still usable.
  auto frame = encode_frame(value);
  if (!frame) return std::unexpected(FrameWriteError{FrameWriteFail::too_large, frame.error()});
  if (auto ec = stream.write_all(*frame, deadline, stop)) {
    if (ec == std::errc::timed_out) return std::unexpected(FrameWriteError{FrameWriteFail::timed_out, "send timed out"});
    if (ec == std::errc::operation_canceled) return std::unexpected(FrameWriteError{FrameWriteFail::stopped, "stopped"});
    return std::unexpected(FrameWriteError{FrameWriteFail::io, platform::error_text(ec)});
  }
  return {};
}

// ---- records ----

namespace {
// The member is sent even without a session, as null, which run_operation treats like an absent
// one.
Json session_json(const Caller& caller) { return caller.session ? Json(*caller.session) : Json(nullptr); }
}  // namespace

Json pipe_hello_request() { return Json{{"op", "hello"}}; }

Json pipe_call_request(std::string_view tool, Json args, const Caller& caller) {
  return Json{{"op", "call"}, {"tool", tool}, {"args", std::move(args)}, {"bot", caller.bot}, {"session", session_json(caller)}};
}

Json pipe_admin_request(std::string_view command, Json args, const Caller& caller) {
  return Json{{"op", "admin"}, {"admin", command}, {"args", std::move(args)}, {"bot", caller.bot}, {"session", session_json(caller)}};
}

Json pipe_connected_request(const Caller& caller) {
  return Json{{"op", "connected"}, {"bot", caller.bot}, {"session", session_json(caller)}};
}

// Carries no bot or session, because the holder lists resources without using the caller.
Json pipe_resources_request() { return Json{{"op", "resources"}}; }

Json pipe_resource_read_request(std::string_view idrel, std::string_view path, const Caller& caller) {
  return Json{{"op", "resource_read"}, {"idrel", idrel}, {"path", path}, {"bot", caller.bot}, {"session", session_json(caller)}};
}

Json pipe_reply_ok(Json id, Json result) {
  return Json{{"v", kPipeProtocolVersion}, {"id", std::move(id)}, {"ok", true}, {"result", std::move(result)}};
}

// The id is null when the request could not be read; such a reply never passes reply_matches.
Json pipe_reply_failure(Json id, Json error_object) {
  return Json{{"v", kPipeProtocolVersion}, {"id", std::move(id)}, {"ok", false}, {"error", std::move(error_object)}};
}

Json hello_reply(std::string_view library_key, std::uint64_t pid) {
  return Json{{"server", kPipeServerName}, {"version", kUlvaneVersion}, {"pid", pid}, {"library_key", library_key}};
}

bool reply_matches(const Json& reply, std::uint64_t id) {
  if (!reply.is_object()) return false;
  auto it = reply.find("id");
  if (it == reply.end()) return false;
  // The unsigned test must come first, because is_number_integer is true for unsigned values too,
  // and those from 2^63 up do not fit the signed read below. There the sign is tested before the
  // cast, or -1 would turn into the largest 64-bit id.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == id;
  // A small integer may be stored signed; a float or a text never matches.
  if (it->is_number_integer()) return it->get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(it->get<std::int64_t>()) == id;
  return false;
}

// A missing `ok`, 1 or "true" all count as failure. The type is tested before the value is taken,
// since get<bool> throws on other types.
bool reply_succeeded(const Json& reply) {
  if (!reply.is_object()) return false;
  auto it = reply.find("ok");
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace ulvane
