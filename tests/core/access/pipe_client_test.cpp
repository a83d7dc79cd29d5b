// The pipe client against holders of the test's own making on real sockets: each connection is
// handled by a small script, so every way a holder can misbehave is reachable.
#include "core/access/pipe_client.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/access/pipe_protocol.hpp"
#include "support/pipe_fake_holder.hpp"
#include "support/pipe_fixtures.hpp"
#include "support/test_timings.hpp"

namespace ulvane {
namespace {

using namespace std::chrono_literals;
using platform::LocalStream;
using ulvane::testing::FakeHolder;
using ulvane::testing::id_of;

// Exercises pipe_hello, which connects and checks who answers, and pipe_request, which sends one
// request over the resulting client. Each test installs a FakeHolder on the fixture's socket,
// whose script reads and answers frames for each connection. What matters throughout is the kind
// of error: NotSent when the request can't have run, AnswerLost when it may have, and Holder when
// the holder itself answered with a failure. Connection counts and the frames a script saw show
// when the client kept a connection and when it opened a new one.
class PipeClientTest : public ::testing::Test, protected testing::PipeSandbox {
 protected:
  std::string key;
  std::filesystem::path socket;

  void SetUp() override {
    // The Library folder is created first, so the key and the socket path are derived from a
    // folder that exists.
    std::filesystem::create_directories(lib);
    key = library_key_of(lib);
    socket = pipe_socket_path(lib);
  }

  // Answers the hello with `hello`, then every request with its own request object as the result.
  FakeHolder::Script echo(Json hello) {
    // The reply is captured by value because the script runs after this function has returned.
    return [hello](LocalStream& s, const platform::StopSignal& stop) {
      for (;;) {
        // There is no deadline: the script waits for the next frame until the connection ends or
        // the holder is stopped.
        FrameRead r = read_frame(s, std::nullopt, &stop);
        if (r.kind != FrameReadKind::value) return;
        Json result = r.value.value("op", "") == "hello" ? hello : r.value;
        if (!write_frame(s, pipe_reply_ok(id_of(r.value), result), platform::deadline_after(2s))) return;
      }
    };
  }
  // Depends on the key computed in SetUp; a hello with another key is refused by the client.
  Json good_hello() const { return hello_reply(key, 4242); }
};

TEST_F(PipeClientTest, HelloThenRequestsCarryRisingIdsAndTheCallerAsIs) {
  FakeHolder holder(socket, echo(good_hello()));
  auto client = pipe_hello(lib, testing::fast_pipe_timings());
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_EQ((*client)->holder_pid(), 4242u);
  EXPECT_EQ((*client)->pipe_name(), socket);

  auto r = pipe_request(**client, pipe_call_request("idrel_ping", Json::object(), caller_new("Bot")));
  ASSERT_TRUE(r);
  // The hello used id 1, so the first request carries 2 and the next one 3. The echoed request
  // shows the exact fields put on the wire, with a null session for this caller.
  EXPECT_EQ(json_compact(*r), R"({"args":{},"bot":"Bot","id":2,"op":"call","session":null,"tool":"idrel_ping","v":1})");
  r = pipe_request(**client, pipe_resources_request());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["id"], 3);

  // Many threads at once on one client: one request at a time, each gets its own answer.
  std::vector<std::thread> threads;
  std::mutex m;
  std::set<std::uint64_t> ids;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // The tag is unique to one request, for example "3/4", and comes back inside the echoed
        // arguments. If two threads got each other's answers, the tags would not match.
        std::string tag = std::to_string(t) + "/" + std::to_string(i);
        auto a = pipe_request(**client, pipe_call_request("task_list", Json{{"tag", tag}}, caller_new("Bot")));
        if (!a || (*a)["args"]["tag"] != tag) {
          ++wrong;
          continue;
        }
        std::lock_guard lk(m);
        ids.insert((*a)["id"].get<std::uint64_t>());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  // Eight threads with five requests each make 40, so no id was used twice.
  EXPECT_EQ(ids.size(), 40u);
  // All the threads shared the connection opened by the hello.
  EXPECT_EQ(holder.connections(), 1);
}

TEST_F(PipeClientTest, HelloAnswersThatAreRefusedOrReadLeniently) {
  struct Case {
    const char* name;
    Json hello;  // the result; null: answer with a holder error; "close": close unanswered
    std::string error;
    std::uint64_t pid;
  };
  // A wrong or missing key refuses the holder, whereas a pid that is missing, negative or
  // fractional is read as 0 and the hello is still accepted.
  std::vector<Case> cases = {
      {"another library's key", hello_reply("0000000000000000", 1), "The Ulvane pipe answered for a different library.", 0},
      {"no key", Json{{"pid", 1}}, "The Ulvane pipe answered for a different library.", 0},
      {"a key that is no text", Json{{"library_key", 5}}, "The Ulvane pipe answered for a different library.", 0},
      {"not an object", Json::array({key}), "The Ulvane pipe answered for a different library.", 0},
      {"no pid", Json{{"library_key", key}}, "", 0},
      {"negative pid", Json{{"library_key", key}, {"pid", -3}}, "", 0},
      {"fractional pid", Json{{"library_key", key}, {"pid", 2.5}}, "", 0},
      {"the holder's error", nullptr, "held", 0},
      {"closed unanswered", "close", "The Ulvane server closed the connection before answering.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new holder serves the same socket path in each round. After its reply the script reads
    // once more, for up to 500 ms, so the connection is not closed right behind the answer.
    FakeHolder holder(socket, [&](LocalStream& s, const platform::StopSignal& stop) {
      FrameRead r = read_frame(s, std::nullopt, &stop);
      if (c.hello == "close") return;
      Json reply = c.hello.is_null() ? pipe_reply_failure(id_of(r.value), Json{{"error", "locked"}, {"message", "held"}, {"ok", false}})
                                     : pipe_reply_ok(id_of(r.value), c.hello);
      (void)write_frame(s, reply, platform::deadline_after(2s));
      (void)read_frame(s, platform::deadline_after(500ms), &stop);
    });
    auto client = pipe_hello(lib, testing::fast_pipe_timings());
    if (c.error.empty()) {
      ASSERT_TRUE(client) << client.error().display();
      EXPECT_EQ((*client)->holder_pid(), c.pid);
      continue;
    }
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().display(), c.error);
    // A refused key is NotSent too, because no request has gone out at that stage. Just the
    // failure reported by the holder itself keeps the kind Holder.
    EXPECT_EQ(client.error().kind, c.hello.is_null() ? PipeErrorKind::Holder : PipeErrorKind::NotSent)
        << "a lost hello answer counts as not sent";
    if (c.hello.is_null()) {
      // The "error" and "message" members of the reply are turned back into the same CoreError the
      // holder would have raised.
      EXPECT_EQ(client.error().error, CoreError::locked("held"));
    }
  }
}

TEST_F(PipeClientTest, NobodyServing) {
  auto t0 = std::chrono::steady_clock::now();
  auto none = pipe_hello(lib, testing::fast_pipe_timings());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, PipeErrorKind::NotSent);
  EXPECT_EQ(none.error().text, "No Ulvane server answers on " + socket.string() + ": No such file or directory.");
  // The client must not spend its busy window retrying when there is no socket file at all.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, testing::fast_pipe_timings().busy_window) << "a missing socket fails at once";

  // The file a killed holder left behind: bound once, nobody listening.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = testing::unix_address(socket.c_str());
  // Binding creates the socket file, and closing the descriptor does not remove it. Connecting
  // then fails with "Connection refused" instead of "No such file or directory".
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto stale = pipe_hello(lib, testing::fast_pipe_timings());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text, "No Ulvane server answers on " + socket.string() + ": Connection refused.");
}

TEST_F(PipeClientTest, MismatchedAnswerClosesTheConnection) {
  // Counts requests other than hello across connections, so the first request after the reconnect
  // already falls into the "fresh" branch.
  std::atomic<int> seen{0};
  FakeHolder holder(socket, [&](LocalStream& s, const platform::StopSignal& stop) {
    for (;;) {
      FrameRead r = read_frame(s, std::nullopt, &stop);
      if (r.kind != FrameReadKind::value) return;
      Json id = id_of(r.value);
      if (r.value["op"] == "hello") {
        (void)write_frame(s, pipe_reply_ok(id, good_hello()), platform::deadline_after(2s));
      } else if (++seen == 1) {
        // The right number as text, then the real answer: a client that kept the connection would
        // read that one as the answer to its next request.
        (void)write_frame(s, pipe_reply_ok(std::to_string(id.get<int>()), "wrong"), platform::deadline_after(2s));
        (void)write_frame(s, pipe_reply_ok(id, "late"), platform::deadline_after(2s));
      } else {
        (void)write_frame(s, pipe_reply_ok(id, "fresh"), platform::deadline_after(2s));
      }
    }
  });
  auto client = pipe_hello(lib, testing::fast_pipe_timings());
  ASSERT_TRUE(client);
  auto a = pipe_request(**client, pipe_resources_request());
  ASSERT_FALSE(a);
  // The request did reach the holder, so a wrong id in the answer leaves open whether it ran.
  EXPECT_EQ(a.error().kind, PipeErrorKind::AnswerLost);
  EXPECT_EQ(a.error().text, "The Ulvane server sent a mismatched answer.");
  auto b = pipe_request(**client, pipe_resources_request());
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_EQ(*b, "fresh") << "the next request never reads the earlier answer";
  // One connection for the hello and the mismatched answer, and a second one opened by the next
  // request.
  EXPECT_EQ(holder.connections(), 2);
}

TEST_F(PipeClientTest, HolderErrorsKeepTheConnection) {
  // The expected conflict is built from path, section, current text, hash and diff; the "message"
  // member plays no part in it.
  Json conflict = {{"conflict", true}, {"current", "now"}, {"current_hash", "abc"}, {"diff", "-a\n+b\n"},
                   {"error", "conflict"}, {"message", "ignored"}, {"ok", false}, {"path", "tasks.md"}, {"section", ""}};
  // Lives outside the script, but a single connection is expected, so it simply numbers the
  // requests after the hello.
  int n = 0;
  FakeHolder holder(socket, [&](LocalStream& s, const platform::StopSignal& stop) {
    for (;;) {
      FrameRead r = read_frame(s, std::nullopt, &stop);
      if (r.kind != FrameReadKind::value) return;
      Json id = id_of(r.value);
      Json reply;
      // A hello selects case 0 without advancing n, so the four requests below meet case 1, 2, 3
      // and the default in turn.
      switch (r.value["op"] == "hello" ? 0 : ++n) {
        case 0: reply = pipe_reply_ok(id, good_hello()); break;
        case 1: reply = pipe_reply_failure(id, conflict); break;
        case 2: reply = Json{{"id", id}, {"ok", "true"}, {"result", 1}}; break;
        case 3: reply = Json{{"id", id}, {"ok", true}}; break;
        default: reply = Json{{"id", id}, {"ok", false}}; break;
      }
      (void)write_frame(s, reply, platform::deadline_after(2s));
    }
  });
  auto client = pipe_hello(lib, testing::fast_pipe_timings());
  ASSERT_TRUE(client);
  auto c1 = pipe_request(**client, pipe_resources_request());
  ASSERT_FALSE(c1);
  EXPECT_EQ(c1.error().kind, PipeErrorKind::Holder);
  EXPECT_EQ(c1.error().error, CoreError::make_conflict({"tasks.md", "", "now", "abc", "-a\n+b\n"}));
  auto c2 = pipe_request(**client, pipe_resources_request());
  ASSERT_FALSE(c2);
  // The reply has neither "error" nor "message", which comes out as an internal error with empty
  // text.
  EXPECT_EQ(c2.error().error, CoreError::internal("")) << "an ok that is not true is a failure";
  auto c3 = pipe_request(**client, pipe_resources_request());
  ASSERT_TRUE(c3);
  // An ok reply without a "result" is a success with a null value.
  EXPECT_EQ(*c3, nullptr);
  auto c4 = pipe_request(**client, pipe_resources_request());
  ASSERT_FALSE(c4);
  EXPECT_EQ(c4.error().error, CoreError::internal(""));
  // A failure that arrives as a proper answer leaves the stream in step, so the client has no
  // reason to reconnect.
  EXPECT_EQ(holder.connections(), 1);
}

TEST_F(PipeClientTest, LostAnswerThenTheHolderIsGone) {
  // The holder lives inside this lambda and is destroyed on return, while the client is moved out
  // and outlives it.
  auto client = [&] {
    FakeHolder holder(socket, [&](LocalStream& s, const platform::StopSignal& stop) {
      FrameRead hello = read_frame(s, std::nullopt, &stop);
      (void)write_frame(s, pipe_reply_ok(id_of(hello.value), good_hello()), platform::deadline_after(2s));
      (void)read_frame(s, std::nullopt, &stop);  // reads the request, then closes unanswered
    });
    auto c = pipe_hello(lib, testing::fast_pipe_timings());
    EXPECT_TRUE(c);
    auto lost = pipe_request(**c, pipe_call_request("task_add", Json::object(), caller_new("Bot")));
    EXPECT_FALSE(lost);
    // The script read the request before closing, so the client can't tell whether it was carried
    // out.
    EXPECT_EQ(lost.error().kind, PipeErrorKind::AnswerLost);
    EXPECT_EQ(lost.error().text, "The Ulvane server closed the connection before answering.");
    return std::move(*c);
  }();
  auto gone = pipe_request(*client, pipe_resources_request());
  ASSERT_FALSE(gone);
  // Reconnecting fails because the socket file is gone along with the holder. This request never
  // left the client, hence NotSent and not AnswerLost.
  EXPECT_EQ(gone.error().kind, PipeErrorKind::NotSent);
  EXPECT_EQ(gone.error().text, "The Ulvane server is gone: No such file or directory.");
}

// A holder being killed can take a connection into its socket's queue and close it unread: a request
// that reconnects must not count as possibly run there.
TEST_F(PipeClientTest, AfterALostAnswerNothingIsSentUntilTheNewConnectionAnswers) {
  // Guards the list of frames, which the script fills while serving connections and the test reads
  // at the end.
  std::mutex m;
  std::vector<std::string> read;  // "<connection>:<op>" of every frame the holder read
  int connection = 0;
  FakeHolder holder(socket, [&](LocalStream& s, const platform::StopSignal& stop) {
    const int n = ++connection;
    // Plays the dying holder: the connection is accepted, then dropped without reading a frame.
    if (n == 2) return;  // closed unread
    for (;;) {
      FrameRead r = read_frame(s, std::nullopt, &stop);
      if (r.kind != FrameReadKind::value) return;
      const std::string op = r.value.value("op", "");
      {
        std::lock_guard lk(m);
        read.push_back(std::to_string(n) + ":" + op);
      }
      // The request has been recorded as read by now, so the client has to report this one as
      // possibly run.
      if (n == 1 && op != "hello") return;  // the first request: read, then closed unanswered
      Json result = op == "hello" ? good_hello() : Json("done");
      if (!write_frame(s, pipe_reply_ok(id_of(r.value), result), platform::deadline_after(2s))) return;
    }
  });
  auto client = pipe_hello(lib, testing::fast_pipe_timings());
  ASSERT_TRUE(client);
  auto call = [&] { return pipe_request(**client, pipe_call_request("idrel_log", Json::object(), caller_new("Bot"))); };
  auto lost = call();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, PipeErrorKind::AnswerLost);
  // This call opens connection 2 and gets no answer to its hello there. The call itself is held
  // back until a hello is answered, so it can be reported as NotSent.
  auto queued = call();
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().kind, PipeErrorKind::NotSent);
  EXPECT_EQ(queued.error().text, "The Ulvane server is gone: it took the connection but didn't answer.");
  // The client is still usable after the failed reconnect: the third call opens connection 3 and
  // is answered there.
  auto served = call();
  ASSERT_TRUE(served) << served.error().display();
  EXPECT_EQ(*served, "done");
  std::lock_guard lk(m);
  // Nothing was read on connection 2, and the lost call appears once on connection 1. The one call
  // on connection 3 is the third, so the client did not repeat the earlier ones by itself.
  EXPECT_EQ(read, (std::vector<std::string>{"1:hello", "1:call", "3:hello", "3:call"}));
}

TEST_F(PipeClientTest, StalledWriteIsNotSent) {
  FakeHolder holder(socket, [&](LocalStream& s, const platform::StopSignal& stop) {
    FrameRead hello = read_frame(s, std::nullopt, &stop);
    (void)write_frame(s, pipe_reply_ok(id_of(hello.value), good_hello()), platform::deadline_after(2s));
    // The connection stays open but unread, so the client's data piles up in the socket buffers.
    // The wait is on the stop signal, so the holder can be ended before the 60 s are over.
    stop.wait_for(60s);  // never reads again
  });
  auto client = pipe_hello(lib, testing::fast_pipe_timings());
  ASSERT_TRUE(client);
  auto t0 = std::chrono::steady_clock::now();
  // 6 << 20 is 6,291,456 bytes, meant to be more than the socket buffers take, so the write has to
  // stall.
  auto r = pipe_request(**client, pipe_call_request("idrel_write", Json{{"text", std::string(6 << 20, 'w')}}, caller_new("Bot")));
  ASSERT_FALSE(r);
  // Part of the frame may have gone out, but an incomplete frame is not a request the holder could
  // run.
  EXPECT_EQ(r.error().kind, PipeErrorKind::NotSent);
  EXPECT_EQ(r.error().text, "Couldn't send to the Ulvane server: send timed out.");
  // The client must use the full time allowed for sending before it gives up.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, testing::fast_pipe_timings().request_send);
}

// A server of another user on this user's socket path (system calls only: the parent has threads).
// Accepts `accepts` connections and exits 0 when none of them sent a byte.
int other_user_server(const char* path, int accepts, int ready_fd) {
  // A non-zero code becomes the child's exit status. The test treats 20 as a reason to skip and
  // other codes as a failed start.
  if (int rc = testing::become_other_user(true)) return rc;
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = testing::unix_address(path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) return 21;
  // Sent once listen has succeeded, so a parent that has read this byte can connect without racing
  // the start-up.
  char one = 1;
  (void)!::write(ready_fd, &one, 1);
  int received = 0;
  for (int i = 0; i < accepts; ++i) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return 22;
    char buf[16];
    // A close without data gives 0. One call per connection is enough, as a single received byte
    // already makes the total non-zero.
    ssize_t n = ::recv(c, buf, sizeof buf, 0);  // waits until the client closes
    if (n > 0) received += static_cast<int>(n);
    ::close(c);
  }
  return received == 0 ? 0 : 30;
}

TEST_F(PipeClientTest, ServerOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  // First a good holder, whose answer is then lost: the next request must reconnect.
  std::shared_ptr<PipeClient> client;
  {
    // This holder answers the hello, reads one request and closes, which leaves the client without
    // a live connection.
    FakeHolder holder(socket, [&](LocalStream& s, const platform::StopSignal& stop) {
      FrameRead hello = read_frame(s, std::nullopt, &stop);
      (void)write_frame(s, pipe_reply_ok(id_of(hello.value), good_hello()), platform::deadline_after(2s));
      (void)read_frame(s, std::nullopt, &stop);
    });
    auto c = pipe_hello(lib, testing::fast_pipe_timings());
    ASSERT_TRUE(c);
    client = *c;
    ASSERT_FALSE(pipe_request(*client, pipe_resources_request()));
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Built before the fork, so the child needs no allocation to get at the path.
  std::string path = socket.string();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it runs neither the fixture's destructors nor the parent's
  // exit handlers. It serves exactly two connections, one for each attempt below.
  if (child == 0) ::_exit(other_user_server(path.c_str(), 2, ready[1]));
  ::close(ready[1]);
  char byte;
  // The parent has closed its copy of the write end, so a child that exits early makes this read
  // return 0 instead of blocking.
  if (::read(ready[0], &byte, 1) != 1) {
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WEXITSTATUS(status) == 20) GTEST_SKIP() << "no capability to keep in this container";
    FAIL() << "the other user's server did not start: " << WEXITSTATUS(status);
  }
  ::close(ready[0]);

  const std::string refused =
      "The Ulvane pipe " + path + " belongs to another user, so nothing was sent to it.";
  // The first of the two connections: the existing client reconnects and must check the owner
  // again, although its first holder was accepted.
  auto again = pipe_request(*client, pipe_resources_request());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, PipeErrorKind::NotSent);
  EXPECT_EQ(again.error().text, refused);
  // The second connection, made by a new client, has to end in the same refusal.
  auto hello = pipe_hello(lib, testing::fast_pipe_timings());
  ASSERT_FALSE(hello);
  EXPECT_EQ(hello.error().text, refused);

  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit status 0 means that both connections were accepted and closed without a byte; 30 would
  // mean that something was received.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's server received bytes";
}

}  // namespace
}  // namespace ulvane
