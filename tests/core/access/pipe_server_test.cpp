// The pipe server over real sockets, answered by a small dispatch of the test's own.
#include "core/access/pipe_server.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/access/pipe_protocol.hpp"
#include "support/pipe_fixtures.hpp"
#include "support/test_timings.hpp"

namespace ulvane {
namespace {

using namespace std::chrono_literals;
using platform::LocalStream;
using ulvane::testing::le32;

// A gate that "slow" requests wait at until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> waiting{0};
  void wait() {
    std::unique_lock lk(m);
    ++waiting;
    cv.wait(lk, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lk(m);
      open = true;
    }
    cv.notify_all();
  }
};

class PipeServerTest : public ::testing::Test, protected testing::PipeSandbox {
 protected:
  Gate gate;
  std::atomic<int> finished{0};
  std::atomic<int> echoed{0};

  PipeDispatch dispatch() {
    return [this](Json req) -> Json {
      Json id = req.is_object() && req.contains("id") ? req["id"] : Json(nullptr);
      std::string op = req.is_object() && req.value("op", Json()).is_string() ? req["op"].get<std::string>() : "";
      if (op == "hello") return pipe_reply_ok(id, hello_reply("k", 1));
      if (op == "slow") {
        gate.wait();
        ++finished;
        return pipe_reply_ok(id, "slow done");
      }
      if (op == "throw") throw std::runtime_error("boom");
      if (op == "huge") return pipe_reply_ok(id, std::string(kMaxFrameBytes, 'h'));
      ++echoed;
      return pipe_reply_ok(id, req);
    };
  }

  std::unique_ptr<PipeServer> start(PipeTimings timings = testing::fast_pipe_timings()) {
    auto s = PipeServer::start(tmp / "sock" / "ulvane-test.sock", dispatch(), timings);
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s ? std::move(*s) : nullptr;
  }

  LocalStream connect(const PipeServer& s) {
    auto c = platform::connect_local(s.name(), 2000ms);
    EXPECT_TRUE(c);
    return c ? std::move(*c) : LocalStream();
  }
};

TEST_F(PipeServerTest, RawFramesGetTheirAnswers) {
  auto server = start();
  ASSERT_TRUE(server);
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> answers;  // compact JSON of each answer, in order
    bool then_closed;                  // the server ends the connection after the answers
  };
  auto frame = [](const std::string& body) { return le32(static_cast<std::uint32_t>(body.size())) + body; };
  std::vector<Case> cases = {
      {"two requests back to back",
       frame(R"({"op":"echo","id":1})") + frame(R"({"op":"echo","id":2})"),
       {R"({"id":1,"ok":true,"result":{"id":1,"op":"echo"},"v":1})",
        R"({"id":2,"ok":true,"result":{"id":2,"op":"echo"},"v":1})"},
       false},
      {"over-long length",
       le32(kMaxFrameBytes + 1),
       {R"({"error":{"error":"invalid","message":"Bad message on the Ulvane pipe: message of 8388609 bytes is over the 8388608-byte limit.","ok":false},"id":null,"ok":false,"v":1})"},
       true},
      {"prefix without its body",
       le32(20),
       {R"({"error":{"error":"invalid","message":"Bad message on the Ulvane pipe: message body timed out.","ok":false},"id":null,"ok":false,"v":1})"},
       true},
      {"a failing dispatch is answered and the connection goes on",
       frame(R"({"op":"throw","id":3})") + frame(R"({"op":"echo","id":4})"),
       {R"({"error":{"error":"internal","message":"Pipe task failed: boom.","ok":false},"id":null,"ok":false,"v":1})",
        R"({"id":4,"ok":true,"result":{"id":4,"op":"echo"},"v":1})"},
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalStream conn = connect(*server);
    ASSERT_FALSE(conn.write_all(c.bytes, platform::deadline_after(2s)));
    for (const auto& want : c.answers) {
      FrameRead r = read_frame(conn, platform::deadline_after(5s));
      ASSERT_EQ(r.kind, FrameReadKind::value) << r.error;
      EXPECT_EQ(json_compact(r.value), want);
    }
    FrameRead after = read_frame(conn, platform::deadline_after(c.then_closed ? 5s : 200ms));
    EXPECT_EQ(after.kind, c.then_closed ? FrameReadKind::end_of_stream : FrameReadKind::timed_out);
  }

  // Zero length: bad JSON, with the reader's own words after it.
  LocalStream conn = connect(*server);
  ASSERT_FALSE(conn.write_all(le32(0), platform::deadline_after(2s)));
  FrameRead r = read_frame(conn, platform::deadline_after(5s));
  ASSERT_EQ(r.kind, FrameReadKind::value);
  std::string msg = r.value["error"]["message"];
  EXPECT_EQ(msg.rfind("Bad message on the Ulvane pipe: bad JSON: ", 0), 0u) << msg;
  EXPECT_EQ(r.value["id"], nullptr);
  EXPECT_EQ(read_frame(conn, platform::deadline_after(5s)).kind, FrameReadKind::end_of_stream);

  // An answer too large for a frame is never sent: the connection ends.
  LocalStream big = connect(*server);
  ASSERT_FALSE(big.write_all(frame(R"({"op":"huge","id":9})"), platform::deadline_after(2s)));
  EXPECT_EQ(read_frame(big, platform::deadline_after(10s)).kind, FrameReadKind::end_of_stream);

  // A client that connects and leaves without a word costs nothing; the server still answers.
  connect(*server).close();
  LocalStream again = connect(*server);
  ASSERT_TRUE(write_frame(again, Json{{"op", "echo"}, {"id", 5}}, platform::deadline_after(2s)));
  EXPECT_EQ(read_frame(again, platform::deadline_after(5s)).value["id"], 5);
}

TEST_F(PipeServerTest, HelloIsNotHeldUpBySlowCalls) {
  auto server = start();
  ASSERT_TRUE(server);
  std::vector<LocalStream> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(connect(*server));
    ASSERT_TRUE(write_frame(busy.back(), Json{{"op", "slow"}, {"id", i}}, platform::deadline_after(2s)));
  }
  while (gate.waiting < 3) std::this_thread::sleep_for(5ms);

  LocalStream hello = connect(*server);
  ASSERT_TRUE(write_frame(hello, Json{{"op", "hello"}, {"id", 1}, {"v", 1}}, platform::deadline_after(2s)));
  FrameRead r = read_frame(hello, platform::deadline_after(2s));
  ASSERT_EQ(r.kind, FrameReadKind::value) << "the hello was answered while three calls wait";
  EXPECT_EQ(r.value["result"]["server"], "ulvane");

  gate.release();
  for (auto& c : busy) EXPECT_EQ(read_frame(c, platform::deadline_after(5s)).value["result"], "slow done");
}

TEST_F(PipeServerTest, StopAnswersWhatItHasReadAndNothingSentAfter) {
  auto server = start();
  ASSERT_TRUE(server);
  auto name = server->name();
  EXPECT_TRUE(std::filesystem::exists(name));
  LocalStream idle = connect(*server);
  LocalStream running = connect(*server);
  // A slow request, and right behind it one more that waits unread in the socket when the stop comes.
  ASSERT_TRUE(write_frame(running, Json{{"op", "slow"}, {"id", 1}}, platform::deadline_after(2s)));
  while (gate.waiting < 1) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(write_frame(running, Json{{"op", "echo"}, {"id", 2}}, platform::deadline_after(2s)));
  // And one whose first half is in when the stop comes: the sender fails on the rest, so it must
  // never run, or a resend to the next holder would write it twice.
  LocalStream halfway = connect(*server);
  ASSERT_TRUE(write_frame(halfway, Json{{"op", "hello"}, {"id", 1}}, platform::deadline_after(2s)));
  ASSERT_EQ(read_frame(halfway, platform::deadline_after(5s)).kind, FrameReadKind::value);  // served, not queued
  auto frame = encode_frame(Json{{"op", "echo"}, {"id", 4}});
  ASSERT_TRUE(frame);
  const std::size_t half = frame->size() / 2;
  ASSERT_FALSE(halfway.write_all(std::string_view(*frame).substr(0, half), platform::deadline_after(2s)));

  std::optional<FrameWriteError> late;
  std::error_code rest;
  std::thread opener([&] {
    std::this_thread::sleep_for(200ms);
    // Sent while the server stops: it fails here, so the sender knows it never arrived.
    auto w = write_frame(idle, Json{{"op", "echo"}, {"id", 3}}, platform::deadline_after(2s));
    if (!w) late = w.error();
    rest = halfway.write_all(std::string_view(*frame).substr(half), platform::deadline_after(2s));
    gate.release();
  });
  server.reset();
  opener.join();
  EXPECT_EQ(finished, 1);
  ASSERT_TRUE(late) << "a request sent during the stop is refused on the sender's side";
  EXPECT_EQ(late->kind, FrameWriteFail::io);
  EXPECT_EQ(rest, std::errc::broken_pipe);
  EXPECT_EQ(echoed, 1) << "only the request that was all in ran";
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_EQ(read_frame(idle, platform::deadline_after(2s)).kind, FrameReadKind::end_of_stream);
  FrameRead slow = read_frame(running, platform::deadline_after(2s));
  ASSERT_EQ(slow.kind, FrameReadKind::value) << "the running request is answered";
  EXPECT_EQ(slow.value["result"], "slow done");
  FrameRead queued = read_frame(running, platform::deadline_after(2s));
  ASSERT_EQ(queued.kind, FrameReadKind::value) << "and so is the one it had received";
  EXPECT_EQ(queued.value["id"], 2);
  EXPECT_EQ(read_frame(running, platform::deadline_after(2s)).kind, FrameReadKind::end_of_stream);

  // Nobody connected at all: the stop returns at once.
  auto quiet = start();
  ASSERT_TRUE(quiet);
  auto t0 = std::chrono::steady_clock::now();
  quiet.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST_F(PipeServerTest, ConnectionCapAndAStopWhileWaitingAtIt) {
  auto server = start();
  ASSERT_TRUE(server);
  auto hello_answered = [&](LocalStream& c, std::chrono::milliseconds within) {
    EXPECT_TRUE(write_frame(c, Json{{"op", "hello"}, {"id", 1}}, platform::deadline_after(2s)));
    return read_frame(c, platform::deadline_after(within)).kind == FrameReadKind::value;
  };
  std::vector<LocalStream> served;
  for (std::size_t i = 0; i < kMaxPipeConnections; ++i) {
    served.push_back(connect(*server));
    ASSERT_TRUE(hello_answered(served.back(), 10s)) << i;
  }
  // One over the cap waits in the socket's queue until a connection ends.
  LocalStream waiting = connect(*server);
  EXPECT_FALSE(hello_answered(waiting, 300ms));
  served.front().close();
  EXPECT_EQ(read_frame(waiting, platform::deadline_after(10s)).kind, FrameReadKind::value);

  // At the cap again, with a client queued: the stop still ends the server promptly.
  LocalStream queued = connect(*server);
  auto t0 = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(read_frame(served.back(), platform::deadline_after(5s)).kind, FrameReadKind::end_of_stream);
}

TEST_F(PipeServerTest, SecondServerOnOneSocketFails) {
  auto server = start();
  ASSERT_TRUE(server);
  auto second = PipeServer::start(server->name(), dispatch(), testing::fast_pipe_timings());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), CoreError::internal("Couldn't open the Ulvane pipe " + server->name().string() +
                                                ": Address already in use."));
  EXPECT_TRUE(std::filesystem::exists(server->name())) << "the live socket is left alone";

  ::chmod((tmp / "sock").c_str(), 0755);
  auto loose = PipeServer::start(tmp / "sock" / "other.sock", dispatch(), testing::fast_pipe_timings());
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error().message, "Couldn't open the Ulvane pipe " + (tmp / "sock" / "other.sock").string() + ": " +
                                       (tmp / "sock").string() + " is open to other users (mode 0755).");
  ::chmod((tmp / "sock").c_str(), 0700);
}

// Child body with system calls only (the parent has threads running): connect as `uid`, optionally
// keeping the right to pass folder permissions, send one hello frame and see whether any answer comes.
// Exit codes: 10 could not connect, 11 connected and got no answer, 12 got an answer, 20 no capability.
int other_user_client(const char* path, bool keep_dac_override) {
  if (int rc = testing::become_other_user(keep_dac_override)) return rc;
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = testing::unix_address(path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 10;
  const char body[] = R"({"id":1,"op":"hello","v":1})";
  char frame[4 + sizeof body];
  std::uint32_t n = sizeof body - 1;
  std::memcpy(frame, &n, 4);
  std::memcpy(frame + 4, body, n);
  if (::send(fd, frame, 4 + n, MSG_NOSIGNAL) < 0) return 11;
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[64];
  return ::recv(fd, buf, sizeof buf, 0) > 0 ? 12 : 11;
}

TEST_F(PipeServerTest, ClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  auto server = start();
  ASSERT_TRUE(server);
  std::string path = server->name().string();
  ::chmod(tmp.path().c_str(), 0755);  // only the socket folder and the socket themselves keep others out

  EXPECT_EQ(testing::run_in_child(std::nullopt, [&] { return other_user_client(path.c_str(), false); }), 10)
      << "another user cannot even reach the socket";
  int privileged = testing::run_in_child(std::nullopt, [&] { return other_user_client(path.c_str(), true); });
  if (privileged == 20) GTEST_SKIP() << "no capability to keep in this container";
  EXPECT_EQ(privileged, 11) << "a peer of another user that gets through is closed unanswered";

  LocalStream mine = connect(*server);
  ASSERT_TRUE(write_frame(mine, Json{{"op", "hello"}, {"id", 1}}, platform::deadline_after(2s)));
  EXPECT_EQ(read_frame(mine, platform::deadline_after(2s)).kind, FrameReadKind::value);
}

}  // namespace
}  // namespace ulvane
