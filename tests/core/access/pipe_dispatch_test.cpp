// Raw requests against a real holder: a Backend of this process that holds the lock and serves its
// pipe, answered by the real dispatch and writer thread.
#include "core/access/pipe_dispatch.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/access/backend.hpp"
#include "core/access/pipe_protocol.hpp"
#include "support/pipe_fixtures.hpp"
#include "support/test_timings.hpp"

namespace ulvane {
namespace {

using namespace std::chrono_literals;

// The requests share one connection and are answered in turn, so the test also shows that a
// refused request leaves the connection usable: after each error reply the next case is still read
// and answered.
TEST(PipeDispatch, RequestsOnOneConnectionToARealHolder) {
  testing::PipeSandbox box;
  const auto& lib = box.lib;
  Backend holder(lib, "ulvane-test", testing::fast_access_options());
  auto mode = holder.current_mode();
  ASSERT_TRUE(mode) << mode.error().message;
  // "local" means this Backend took the lock itself. In "forwarding" mode some other process would
  // be answering, and the pid expected in the hello reply would not match.
  ASSERT_EQ(mode->word(), "local");
  auto conn = platform::connect_local(pipe_socket_path(lib), 2000ms);
  ASSERT_TRUE(conn);

  // Only the inner part of a reply, without outer braces, because the cases place the id after it.
  // Keys come out in byte order, so "error" stands before "id", "ok" and "v".
  const std::string version = R"("error":{"error":"invalid","message":"Unsupported Ulvane pipe protocol version.","ok":false})";
  struct Case {
    std::string request;
    std::string reply;  // compact JSON of the whole reply
  };
  // The version must be the integer 1: leaving it out, 1.0, "1" and 2 all get the same refusal. An
  // id is echoed with the type it was sent with, so "nine" returns as a string. A request that is
  // an array or a bare number has no id to read and is answered with null, even when an object
  // inside the array carries one. Operation and tool names are matched with their case.
  std::vector<Case> cases = {
      {R"({"v":1,"id":5,"op":"hello"})",
       R"({"id":5,"ok":true,"result":{"library_key":")" + library_key_of(lib) + R"(","pid":)" +
           std::to_string(::getpid()) + R"(,"server":"ulvane","version":"0.9.5"},"v":1})"},
      {R"({"id":6,"op":"hello"})", "{" + version + R"(,"id":6,"ok":false,"v":1})"},
      {R"({"v":1.0,"id":7,"op":"hello"})", "{" + version + R"(,"id":7,"ok":false,"v":1})"},
      {R"({"v":"1","id":7,"op":"hello"})", "{" + version + R"(,"id":7,"ok":false,"v":1})"},
      {R"({"v":2,"id":7,"op":"hello"})", "{" + version + R"(,"id":7,"ok":false,"v":1})"},
      {R"([{"v":1,"id":7,"op":"hello"}])", "{" + version + R"(,"id":null,"ok":false,"v":1})"},
      {R"(42)", "{" + version + R"(,"id":null,"ok":false,"v":1})"},
      {R"({"v":1,"id":8})",
       R"({"error":{"error":"invalid","message":"Unknown pipe operation ''.","ok":false},"id":8,"ok":false,"v":1})"},
      {R"({"v":1,"id":"nine","op":"HELLO"})",
       R"({"error":{"error":"invalid","message":"Unknown pipe operation 'HELLO'.","ok":false},"id":"nine","ok":false,"v":1})"},
      {R"({"v":1,"id":10,"op":"call"})",
       R"({"error":{"error":"invalid","message":"Unknown tool ''.","ok":false},"id":10,"ok":false,"v":1})"},
      {R"({"v":1,"id":11,"op":"call","tool":"IDREL_PING","args":{}})",
       R"({"error":{"error":"invalid","message":"Unknown tool 'IDREL_PING'.","ok":false},"id":11,"ok":false,"v":1})"},
      {R"({"v":1,"op":"resources"})", R"({"id":null,"ok":true,"result":[],"v":1})"},
      {R"({"v":1,"id":12,"op":"connected","bot":"Bee","session":null})", R"({"id":12,"ok":true,"result":{"ok":true},"v":1})"},
  };
  for (const auto& c : cases) {
    Json request = *parse_json(c.request);
    ASSERT_TRUE(write_frame(*conn, request, platform::deadline_after(2s)));
    FrameRead r = read_frame(*conn, platform::deadline_after(30s));
    ASSERT_EQ(r.kind, FrameReadKind::value) << c.request << ": " << r.error;
    EXPECT_EQ(json_compact(r.value), c.reply) << c.request;
  }

  // A call without args runs with an empty object; the bot name is folded to one line.
  struct Bot {
    Json sent;
    std::string seen;
  };
  // Runs of blanks and line breaks shrink to one space and the ends are trimmed, so "  Claude \n
  // Code " becomes "Claude Code". A name with nothing left, a null and a number all fall back to
  // "Unknown bot" instead of failing the call.
  for (const Bot& b : std::initializer_list<Bot>{{"  Claude \n  Code ", "Claude Code"}, {" \n ", "Unknown bot"},
                                                 {nullptr, "Unknown bot"}, {7, "Unknown bot"}}) {
    Json request = {{"v", 1}, {"id", 20}, {"op", "call"}, {"tool", "idrel_ping"}, {"bot", b.sent}, {"session", "  "}};
    ASSERT_TRUE(write_frame(*conn, request, platform::deadline_after(2s)));
    FrameRead r = read_frame(*conn, platform::deadline_after(30s));
    ASSERT_EQ(r.kind, FrameReadKind::value);
    EXPECT_EQ(r.value["ok"], true) << r.value;
    EXPECT_EQ(r.value["result"]["bot"], b.seen) << r.value;
  }

  // A resource list once an Idrel exists.
  auto created = holder.route_call("idrel_create", Json{{"title", "Gamma"}}, caller_new("Test"));
  ASSERT_TRUE(created) << created.error().message;
  // The Idrel was created by a direct call on the holder, not over this connection, so the list
  // below shows that both ways in see the same Library.
  ASSERT_TRUE(write_frame(*conn, Json{{"v", 1}, {"id", 30}, {"op", "resources"}}, platform::deadline_after(2s)));
  FrameRead r = read_frame(*conn, platform::deadline_after(30s));
  ASSERT_TRUE(r.value["result"].is_array()) << r.value;
  bool brief = false;
  // Each resource is a pair of Idrel id and file name. Further pairs may be present; the test asks
  // only for the one of the new Idrel.
  for (const auto& pair : r.value["result"]) {
    ASSERT_TRUE(pair.is_array() && pair.size() == 2) << pair;
    if (pair[0] == (*created)["idrel"] && pair[1] == "idrel.md") brief = true;
  }
  EXPECT_TRUE(brief) << r.value;
}

TEST(PipeDispatch, ReadOnlyCoreServesNoPipe) {
  testing::PipeSandbox box;
  const auto& lib = box.lib;
  // This core has to stay alive to the end of the test, because the second open is read-only only
  // while the first one holds the lock.
  auto holder = open_library(lib, testing::fast_access_options());
  ASSERT_TRUE(holder);
  auto reader = open_library(lib, testing::fast_access_options());
  ASSERT_TRUE(reader);
  ASSERT_TRUE((*reader)->read_only());
  auto server = start_pipe_server(*reader);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error(), CoreError::locked(std::string(kReadOnlyText)));
  // The first core was opened without a pipe server, so a socket file here could only have come
  // from the refused start.
  EXPECT_FALSE(std::filesystem::exists(pipe_socket_path(lib)));
}

}  // namespace
}  // namespace ulvane
