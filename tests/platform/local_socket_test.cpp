/*
 * Exercises Unix domain sockets end to end with real files, threads and child processes.
 * user_socket_folder supplies a private folder, LocalListener binds a socket file, connect_local
 * reaches it, and both sides then talk through a LocalStream that can name its peer. Waits are
 * bounded by a deadline, a StopSignal or both, and the tests check which of them ended the wait.
 * Calls that return an error code are wrapped in EXPECT_FALSE, where false means no error.
 */
#include "platform/local_socket.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "support/pipe_fixtures.hpp"

namespace ulvane::platform {
namespace {

using namespace std::chrono_literals;
using ulvane::testing::EnvGuard;
using ulvane::testing::PipeTempDir;

// lstat looks at the entry itself and does not follow a link. The mask drops the file type and
// keeps the permission, set-id and sticky bits.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(UserSocketFolder, CreatedPrivateAndVerified) {
  PipeTempDir tmp;
  {
    EnvGuard env("ULVANE_PIPE_DIR", (tmp / "fresh").string());
    auto dir = user_socket_folder();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, tmp / "fresh");
    EXPECT_EQ(mode_of(*dir), 0700u);
    EXPECT_TRUE(user_socket_folder()) << "an existing private folder is reused";
  }

  // The modes are set by chmod because those given at creation are narrowed by the umask.
  std::filesystem::create_directory(tmp / "open");
  ::chmod((tmp / "open").c_str(), 0755);
  // The target would pass the check by itself, so only the link can be the reason for that
  // refusal.
  std::filesystem::create_directory(tmp / "target");
  ::chmod((tmp / "target").c_str(), 0700);
  std::filesystem::create_directory_symlink(tmp / "target", tmp / "link");
  std::ofstream(tmp / "file") << "x";
  std::filesystem::create_directory(tmp / "theirs");
  ::chmod((tmp / "theirs").c_str(), 0700);
  // Giving a folder away needs privilege, so the ownership case is added only where the chown
  // worked. The folder has mode 0700, which leaves its owner as the only thing wrong.
  bool can_chown = ::chown((tmp / "theirs").c_str(), testing::kNobodyUid, testing::kNobodyUid) == 0;

  struct Case {
    const char* name;
    std::string error;
  };
  std::vector<Case> cases = {
      {"open", (tmp / "open").string() + " is open to other users (mode 0755)"},
      {"link", (tmp / "link").string() + " is a link, not a folder"},
      {"file", (tmp / "file").string() + " is not a folder"},
  };
  if (can_chown) cases.push_back({"theirs", (tmp / "theirs").string() + " is not owned by this user"});
  for (const auto& c : cases) {
    EnvGuard env("ULVANE_PIPE_DIR", (tmp / c.name).string());
    auto dir = user_socket_folder();
    ASSERT_FALSE(dir) << c.name;
    EXPECT_EQ(dir.error(), c.error);
  }
  EXPECT_EQ(mode_of(tmp / "open"), 0755u) << "a folder that fails the check is left as it is";
}

TEST(UserSocketFolder, DefaultIsPerUserUnderTmp) {
  // An empty variable counts as unset, so this uses the user's real folder under /tmp and not a
  // temporary one.
  EnvGuard env("ULVANE_PIPE_DIR", "");
  auto dir = user_socket_folder();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->string(), "/tmp/ulvane-" + std::to_string(::geteuid()));
}

TEST(LocalSocket, ListenConnectExchangeAndPeerCredentials) {
  PipeTempDir tmp;
  auto path = tmp / "s.sock";
  auto listener = LocalListener::listen(path, 8);
  ASSERT_TRUE(listener) << listener.error().message();
  EXPECT_EQ(mode_of(path), 0600u);

  // Connecting before accepting works on one thread, because the connection waits in the
  // listener's queue.
  auto client = connect_local(path, 2000ms);
  ASSERT_TRUE(client) << client.error().message();
  auto server = listener->accept(deadline_after(2s));
  ASSERT_TRUE(server) << server.error().message();

  // Both ends live in this process, so each must report our own user and process id.
  for (auto* end : {&*client, &*server}) {
    auto cred = end->peer();
    ASSERT_TRUE(cred);
    EXPECT_EQ(cred->uid, ::geteuid());
    EXPECT_EQ(cred->pid, ::getpid());
  }

  // More than a socket buffer, so the write has to wait for the reader.
  std::string big(3 << 20, 'x');
  // One odd byte among equal ones shows up data that arrives in the wrong place.
  big[12345] = 'y';
  std::thread writer([&] { EXPECT_FALSE(client->write_all(big, deadline_after(10s))); });
  std::string got(big.size(), '\0');
  std::size_t n = 0;
  EXPECT_FALSE(server->read_exact(got.data(), got.size(), n, deadline_after(10s)));
  writer.join();
  EXPECT_EQ(n, big.size());
  EXPECT_EQ(got, big);

  // End of stream: the count says how much arrived.
  EXPECT_FALSE(client->write_all("ab", std::nullopt));
  client->close();
  char buf[4];
  // A stream that ends early is not reported as an error: the call asked for 4 bytes, got 2 and
  // returned success. A caller must compare the count to notice it.
  EXPECT_FALSE(server->read_exact(buf, 4, n, deadline_after(2s)));
  EXPECT_EQ(n, 2u);

  // Writing to a peer that has gone is an error, not a signal that kills the process.
  auto c2 = connect_local(path, 2000ms);
  auto s2 = listener->accept(deadline_after(2s));
  ASSERT_TRUE(c2 && s2);
  s2->close();
  std::error_code ec;
  // The loop leaves room for writes that still succeed before the closed end is noticed, and stops
  // at the first error.
  for (int i = 0; i < 10 && !ec; ++i) ec = c2->write_all("hello", deadline_after(1s));
  EXPECT_EQ(ec, std::errc::broken_pipe);

  listener->close();
  EXPECT_FALSE(std::filesystem::exists(path)) << "closing the listener removes its socket file";
}

TEST(LocalSocket, DeadlineAndStopEndEveryWait) {
  auto pair = local_stream_pair();
  ASSERT_TRUE(pair);
  auto& [a, b] = *pair;
  char buf[4];
  std::size_t n = 0;
  auto t0 = SocketClock::now();
  EXPECT_EQ(a.read_exact(buf, 4, n, deadline_after(100ms)), std::errc::timed_out);
  EXPECT_GE(SocketClock::now() - t0, 100ms);

  auto stop = StopSignal::create();
  ASSERT_TRUE(stop);
  std::thread firer([&] {
    std::this_thread::sleep_for(50ms);
    (*stop)->fire();
  });
  // With no deadline, only the stop can end this read. The 50 ms pause gives the read time to be
  // waiting when the stop fires.
  EXPECT_EQ(a.read_exact(buf, 4, n, std::nullopt, stop->get()), std::errc::operation_canceled);
  firer.join();
  EXPECT_TRUE((*stop)->fired());
  (*stop)->fire();  // twice is harmless
  // A fired signal stays fired, so this returns without waiting, and the write and the accept
  // below are cancelled although they start after it.
  EXPECT_TRUE((*stop)->wait_for(10s));

  // A fired stop also ends a write that the peer never reads and an accept nobody connects to.
  std::string big(8 << 20, 'z');
  EXPECT_EQ(b.write_all(big, std::nullopt, stop->get()), std::errc::operation_canceled);
  PipeTempDir tmp;
  auto listener = LocalListener::listen(tmp / "s.sock", 4);
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->accept(std::nullopt, stop->get()).error(), std::errc::operation_canceled);

  // shutdown() from another thread wakes a reader on the same end.
  auto pair2 = local_stream_pair();
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    pair2->first.shutdown();
  });
  // Shutting down looks like end of stream to the reader: no error and a count of 0.
  EXPECT_FALSE(pair2->first.read_exact(buf, 4, n, deadline_after(10s)));
  EXPECT_EQ(n, 0u);
  closer.join();
}

TEST(LocalSocket, StaleSocketReplacedLiveOneAndOtherFilesKept) {
  PipeTempDir tmp;
  auto path = tmp / "s.sock";

  // A process that dies without cleaning up leaves its socket file behind. The child makes its
  // listener with plain system calls only (the test process has other threads, so nothing that may
  // take a lock is safe after fork) and says so through a pipe once it listens.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly smaller leaves room for the ending zero, which the copy below includes. The address
  // is filled in before the fork so that the child has only system calls left to make.
  ASSERT_LT(path.native().size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Gone with the test, whatever becomes of it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(ready[0]);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0) {
      ::_exit(1);
    }
    const char one = 1;
    (void)!::write(ready[1], &one, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  // The parent has closed its own write end, so a child that exits early hangs up the pipe. The
  // poll then returns as well, and the read gives 0 instead of 1, which tells failure from
  // readiness.
  pollfd wait{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 20000), 1) << "the child never listened";
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1) << "the child could not listen";
  ::close(ready[0]);
  {
    // The child still listens, so the path must be refused and its socket file left alone.
    auto live = LocalListener::listen(path, 4);
    ASSERT_FALSE(live);
    EXPECT_EQ(live.error(), std::errc::address_in_use);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child has been waited for, so its socket is closed while the file remains. Such a file
  // refuses connections, and that marks it as stale.
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(connect_local(path, 2000ms).error(), std::errc::connection_refused);

  // Listening on the same path now succeeds, without the caller removing the file first.
  auto replaced = LocalListener::listen(path, 4);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_TRUE(connect_local(path, 2000ms));

  std::ofstream(tmp / "plain") << "keep me";
  // Only a stale socket may be replaced; an ordinary file at the path is an error and stays.
  auto on_file = LocalListener::listen(tmp / "plain", 4);
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error(), std::errc::file_exists);
  EXPECT_TRUE(std::filesystem::exists(tmp / "plain"));
}

TEST(LocalSocket, MissingFailsAtOnceBusyRetriesForItsWindow) {
  PipeTempDir tmp;
  auto t0 = SocketClock::now();
  auto missing = connect_local(tmp / "none.sock", 2000ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_LT(SocketClock::now() - t0, 1000ms) << "a missing socket does not wait out the busy window";

  // A listener that never accepts: once its queue is full, connects are busy.
  auto listener = LocalListener::listen(tmp / "busy.sock", 0);
  ASSERT_TRUE(listener);
  std::vector<LocalStream> queued;
  // How many connections fit with a backlog of 0 is up to the system, so the loop connects until
  // one is refused. The 0 ms window makes that refusal come at once, and 64 only bounds the loop.
  for (int i = 0; i < 64; ++i) {
    auto c = connect_local(tmp / "busy.sock", 0ms);
    if (!c) {
      EXPECT_EQ(c.error(), std::errc::resource_unavailable_try_again);
      break;
    }
    queued.push_back(std::move(*c));
  }
  t0 = SocketClock::now();
  auto busy = connect_local(tmp / "busy.sock", 300ms);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), std::errc::resource_unavailable_try_again);
  // The queue stays full throughout, so the connect has to use up its whole window before giving
  // up.
  EXPECT_GE(SocketClock::now() - t0, 300ms);

  // Room in the queue during the window: the retry gets through.
  std::thread acceptor([&] {
    // The pause lets the connect below meet a full queue first. This accept takes a connection
    // queued earlier, which frees a place for the retry well inside the 2000 ms window.
    std::this_thread::sleep_for(100ms);
    auto s = listener->accept(deadline_after(2s));
    EXPECT_TRUE(s);
  });
  EXPECT_TRUE(connect_local(tmp / "busy.sock", 2000ms));
  acceptor.join();
}

TEST(LocalSocket, PeerOfAnotherUserIsSeenOnBothEnds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  PipeTempDir tmp;
  ::chmod(tmp.path().c_str(), 0711);
  auto path = tmp / "s.sock";
  auto listener = LocalListener::listen(path, 4);
  ASSERT_TRUE(listener);
  ::chmod(path.c_str(), 0666);  // this test only: let the other user reach the socket

  // The child's connect and its one-byte write can finish before the accept below, since the
  // connection waits in the queue and the byte in the socket buffer. Each failing step returns its
  // own number, so the status checked at the end tells which one it was.
  int status = testing::run_in_child(testing::kNobodyUid, [&] {
    auto c = connect_local(path, 2000ms);
    if (!c) return 2;
    auto cred = c->peer();
    // The listener runs as root here, so the child must see user 0 at the other end.
    if (!cred || cred->uid != 0) return 3;
    if (c->write_all("x", deadline_after(2s))) return 4;
    return 0;
  });
  auto s = listener->accept(deadline_after(2s));
  ASSERT_TRUE(s);
  auto cred = s->peer();
  ASSERT_TRUE(cred);
  EXPECT_EQ(cred->uid, testing::kNobodyUid);
  EXPECT_NE(cred->pid, ::getpid());
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace ulvane::platform
