/*
 * Checks the layers beneath the dispatch within one process: the key that ties a Library folder to
 * its socket, the frames that carry JSON, and the shapes of requests and replies. A frame is a
 * four-byte little-endian length followed by that many bytes of JSON. The frame tests hold both
 * ends of a local stream pair and play the peer themselves. Raw bytes spelled out in the test are
 * checked against the reader and the writer separately, so the two cannot agree on a wrong format.
 */
#include "core/access/pipe_protocol.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/base/text.hpp"
#include "support/pipe_fixtures.hpp"
#include "support/test_timings.hpp"

namespace ulvane {
namespace {

using namespace std::chrono_literals;
using platform::LocalStream;
using ulvane::testing::PipeTempDir;
using ulvane::testing::le32;

// Two processes meet on a pipe only if they work out the same key, so every spelling of one folder
// must give one key and different folders must give different ones.
TEST(LibraryKey, OneKeyPerFolderCaseAndBackslashKeepFoldersApart) {
  PipeTempDir tmp;
  std::filesystem::create_directories(tmp / "Work");
  std::filesystem::create_directories(tmp / "work");
  std::filesystem::create_directories(tmp / "a" / "b");
  std::filesystem::create_directories(tmp / "a\\b");
  std::filesystem::create_directory_symlink(tmp / "Work", tmp / "link");

  std::string key = library_key_of(tmp / "Work");
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(key, short_hash((tmp / "Work").string())) << "the hash of the canonical path as the system spells it";

  // Trailing slashes, "." and ".." steps and a symbolic link all resolve to the same folder before
  // hashing.
  for (const auto& same : {tmp / "Work/", tmp / "Work//", tmp / "a" / ".." / "Work", tmp / "." / "Work", tmp / "link"}) {
    EXPECT_EQ(library_key_of(same), key) << same;
  }
  // Linux paths are case-sensitive: these are two Libraries and must never share a pipe.
  EXPECT_NE(library_key_of(tmp / "work"), key);
  // A backslash is part of a name here, not a separator.
  EXPECT_NE(library_key_of(tmp / "a\\b"), library_key_of(tmp / "a" / "b"));

  // A folder that does not exist yet: its absolute, normalised path.
  EXPECT_EQ(library_key_of(tmp / "later" / "x" / ".." / "lib"), short_hash((tmp / "later" / "lib").string()));
  // Creating the folder must not change its key; otherwise a process that asked before and one
  // that asked after would look for different sockets.
  std::filesystem::create_directories(tmp / "later" / "lib");
  EXPECT_EQ(library_key_of(tmp / "later" / "lib/"), short_hash((tmp / "later" / "lib").string()));
  EXPECT_EQ(library_key_of(""), short_hash(""));
}

TEST(LibraryKey, SocketPathInTheUserFolder) {
  PipeTempDir tmp;
  // The variable sets the folder, while the file name comes from the key, so Libraries that share
  // a socket folder still have separate sockets.
  testing::EnvGuard env("ULVANE_PIPE_DIR", (tmp / "sockets").string());
  EXPECT_EQ(pipe_socket_path(tmp.path()), tmp / "sockets" / ("ulvane-" + library_key_of(tmp.path()) + ".sock"));
}

struct RawCase {
  const char* name;
  std::string bytes;  // what the peer writes before it closes (or stays silent when keep_open)
  // Kept open, the stream gives the reader no end to notice, so the result must come from the
  // length itself or from the body time-out.
  bool keep_open;
  FrameReadKind kind;
  std::string error;  // expected error text, or a prefix ending in '*'
  // Compared only when a value is expected; the other cases leave it null.
  Json value;
};

TEST(PipeFrame, ReadingRawBytes) {
  // The two quotes count towards the body, so the text is two bytes shorter than the limit.
  std::string big_body = "\"" + std::string(kMaxFrameBytes - 2, 'x') + "\"";
  std::string deep(129, '[');
  deep += std::string(129, ']');
  // The length covers white space too: "{}" and three blanks make 5. The bytes 00 00 01 00 mean
  // 65536, which is 65534 letters and two quotes; read the other way round they would be 256. Raw
  // lengths are built with an explicit count because they contain zero bytes. A length over the
  // limit is refused before any body arrives. A stream that closes within the length counts as
  // ended, while one that closes within the body is an error.
  std::vector<RawCase> cases = {
      {"array body", le32(7) + "[1,\"a\"]", false, FrameReadKind::value, "", Json::array({1, "a"})},
      {"trailing white space inside the length", le32(5) + "{} \n\t", false, FrameReadKind::value, "", Json::object()},
      {"leading white space", le32(3) + " {}", false, FrameReadKind::value, "", Json::object()},
      {"later duplicate wins", le32(15) + "{\"a\":1,\"a\":2}  ", false, FrameReadKind::value, "", Json{{"a", 2}}},
      {"body of exactly the limit", le32(kMaxFrameBytes) + big_body, false, FrameReadKind::value, "",
       Json(std::string(kMaxFrameBytes - 2, 'x'))},
      {"one byte over the limit", le32(kMaxFrameBytes + 1), true, FrameReadKind::error,
       "message of 8388609 bytes is over the 8388608-byte limit", nullptr},
      {"length bytes are little-endian", std::string("\x00\x00\x01\x00", 4) + "\"" + std::string(65534, 'y') + "\"",
       false, FrameReadKind::value, "", Json(std::string(65534, 'y'))},
      {"zero length", le32(0), false, FrameReadKind::error, "bad JSON: *", nullptr},
      {"letter after the value", le32(3) + "{}x", false, FrameReadKind::error, "bad JSON: *", nullptr},
      // The one reading rule of every peer: broken UTF-8 reads as U+FFFD rather than losing the message.
      {"invalid UTF-8 in a string", le32(4) + "\"\xff\xfe\"", false, FrameReadKind::value, "",
       Json("\xEF\xBF\xBD\xEF\xBF\xBD")},
      {"nested too deep", le32(static_cast<std::uint32_t>(deep.size())) + deep, false, FrameReadKind::error,
       "bad JSON: *", nullptr},
      {"closed inside the body", le32(10) + "{\"a\"", false, FrameReadKind::error, "early eof", nullptr},
      {"closed after two length bytes", std::string("\x05\x00", 2), false, FrameReadKind::end_of_stream, "", nullptr},
      {"closed before anything", "", false, FrameReadKind::end_of_stream, "", nullptr},
      {"length and then silence", le32(2), true, FrameReadKind::error, "message body timed out", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pair = platform::local_stream_pair();
    ASSERT_TRUE(pair);
    auto& [reader, writer] = *pair;
    // The peer needs its own thread: a body of several megabytes does not fit into the stream's
    // buffers, so writing it all before reading would block.
    std::thread peer([&] {
      EXPECT_FALSE(writer.write_all(c.bytes, platform::deadline_after(20s)));
      if (!c.keep_open) writer.close();
    });
    // With no deadline and no stop signal from the caller, only the body time-out can end the
    // silent case, and it is shortened to keep the test quick.
    FrameRead r = read_frame(reader, std::nullopt, nullptr, testing::fast_pipe_timings().frame_body);
    peer.join();
    EXPECT_EQ(r.kind, c.kind) << r.error;
    if (!c.error.empty() && c.error.back() == '*') {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix. The star is not part of the prefix but does count in the size compared below, so
      // "bad JSON: *" asks for at least 12 characters.
      EXPECT_EQ(r.error.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << r.error;
      EXPECT_GT(r.error.size(), c.error.size()) << "the reader's own description follows";
    } else {
      EXPECT_EQ(r.error, c.error);
    }
    if (c.kind == FrameReadKind::value) {
      EXPECT_EQ(r.value, c.value);
    }
  }
}

TEST(PipeFrame, WriteRoundTripsAndRefusesOversize) {
  auto pair = platform::local_stream_pair();
  ASSERT_TRUE(pair);
  auto& [a, b] = *pair;
  Json v = {{"b", "ü\n"}, {"a", 1.5}, {"c", {1, 2}}};
  ASSERT_TRUE(write_frame(a, v, platform::deadline_after(2s)));
  // Four length bytes and 30 of body. In the body "ü" takes two bytes and the line break is
  // written as a two-character escape.
  std::string raw(4 + 30, '\0');
  std::size_t got = 0;
  ASSERT_FALSE(b.read_exact(raw.data(), raw.size(), got, platform::deadline_after(2s)));
  EXPECT_EQ(raw, le32(30) + R"({"a":1.5,"b":"ü\n","c":[1,2]})") << "compact, keys in byte order, raw UTF-8";

  // Two frames back to back come out one after the other.
  ASSERT_TRUE(write_frame(a, Json(1), std::nullopt));
  ASSERT_TRUE(write_frame(a, Json("two"), std::nullopt));
  EXPECT_EQ(read_frame(b, std::nullopt).value, Json(1));
  EXPECT_EQ(read_frame(b, std::nullopt).value, Json("two"));

  Json too_big = std::string(kMaxFrameBytes - 1, 'x');  // quotes make it one byte over
  auto w = write_frame(a, too_big, platform::deadline_after(2s));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, FrameWriteFail::too_large);
  EXPECT_EQ(w.error().text, "message too large");
  // The next read has no deadline, so without this close it would wait for ever.
  a.close();
  EXPECT_EQ(read_frame(b, std::nullopt).kind, FrameReadKind::end_of_stream) << "nothing was written";

  // A peer that never reads: the write gives up at its deadline.
  auto pair2 = platform::local_stream_pair();
  // Four megabytes are within the frame limit, so the size is not what stops it; they are more
  // than the stream buffers, so the write has to wait for a reader that never comes.
  auto stalled = write_frame(pair2->first, Json(std::string(4 << 20, 'y')), platform::deadline_after(100ms));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().text, "send timed out");
}

TEST(PipeFrame, CallerDeadlineAndStop) {
  auto pair = platform::local_stream_pair();
  auto& [a, b] = *pair;
  EXPECT_EQ(read_frame(a, platform::deadline_after(50ms)).kind, FrameReadKind::timed_out);
  // The caller's window ending inside a body is the caller's time-out, not the body's.
  ASSERT_FALSE(b.write_all(le32(10), std::nullopt));
  EXPECT_EQ(read_frame(a, platform::deadline_after(50ms)).kind, FrameReadKind::timed_out);
  auto stop = platform::StopSignal::create();
  (*stop)->fire();
  // The signal was fired before the read began, and it must still count.
  EXPECT_EQ(read_frame(a, std::nullopt, stop->get()).kind, FrameReadKind::stopped);
}

TEST(PipeRecords, ShapesAndReplyReading) {
  Caller bot = caller_new("Claude Code");
  // The request builders set neither "v" nor "id", whereas the reply builders below write both. A
  // caller without a session is sent as an explicit null.
  EXPECT_EQ(json_compact(pipe_call_request("task_add", Json{{"idrel", "x"}}, bot)),
            R"({"args":{"idrel":"x"},"bot":"Claude Code","op":"call","session":null,"tool":"task_add"})");
  EXPECT_EQ(json_compact(pipe_admin_request("undo", Json::object(), with_session(bot, "s1"))),
            R"({"admin":"undo","args":{},"bot":"Claude Code","op":"admin","session":"s1"})");
  // The session is null again, so with_session gave back a changed caller and left this one as it
  // was.
  EXPECT_EQ(json_compact(pipe_connected_request(bot)), R"({"bot":"Claude Code","op":"connected","session":null})");
  EXPECT_EQ(json_compact(pipe_reply_ok(5, Json{{"x", 1}})), R"({"id":5,"ok":true,"result":{"x":1},"v":1})");
  EXPECT_EQ(json_compact(pipe_reply_failure(nullptr, Json{{"ok", false}})), R"({"error":{"ok":false},"id":null,"ok":false,"v":1})");
  EXPECT_EQ(json_compact(hello_reply("0123456789abcdef", 42)),
            R"({"library_key":"0123456789abcdef","pid":42,"server":"ulvane","version":"0.9.5"})");

  // The two answers are independent: a reply can match and have failed, or succeed under a foreign
  // id. The id must be the integer 7, so 7.0, "7" and -7 do not match, and only the boolean true
  // counts as success, not "true" or 1. A reply that is no object fails both without an exception.
  struct Case {
    const char* reply;
    bool matches;
    bool ok;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"id":7,"ok":true})", true, true},
           {R"({"id":7.0,"ok":true})", false, true},
           {R"({"id":"7","ok":true})", false, true},
           {R"({"id":-7,"ok":true})", false, true},
           {R"({"id":null,"ok":true})", false, true},
           {R"({"ok":true})", false, true},
           {R"([7])", false, false},
           {R"({"id":7,"ok":"true"})", true, false},
           {R"({"id":7,"ok":1})", true, false},
           {R"({"id":7})", true, false},
       }) {
    Json r = *parse_json(c.reply);
    EXPECT_EQ(reply_matches(r, 7), c.matches) << c.reply;
    EXPECT_EQ(reply_succeeded(r), c.ok) << c.reply;
  }
}

}  // namespace
}  // namespace ulvane
