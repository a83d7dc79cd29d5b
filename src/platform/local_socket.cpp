/*
 * Carries byte streams between local processes over non-blocking Unix sockets. Reads, writes and
 * accepts try the system call first and turn to wait_fd, a poll on the socket, the deadline and
 * the stop signal's descriptor, only when the call would block. A listener probes an existing
 * socket file by connecting to it before replacing it, and records the device and inode of the
 * file it bound so that close can tell whether the file is still its own. Connecting retries while
 * the listener's queue is full, and user_socket_folder checks the directory before handing out its
 * path.
 */
#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ulvane::platform {

namespace {

// Reads errno, so it must run before any other call that could overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code make_error(std::errc e) { return std::make_error_code(e); }

// Milliseconds until `deadline` for poll(): -1 without a deadline, 0 once it has passed, rounded up so
// a wait never ends just before its deadline.
int poll_timeout(SocketDeadline deadline) {
  if (!deadline) return -1;
  auto left = *deadline - SocketClock::now();
  if (left <= SocketClock::duration::zero()) return 0;
  // Rounding up turns 0.4 ms left into 1; rounding down would give 0 and make wait_fd spin or give
  // up early. A wait too long for an int is cut to INT_MAX, and wait_fd simply polls again.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Waits until `fd` is ready for `events`, the deadline passes or `stop` fires (stop wins a tie).
std::error_code wait_fd(int fd, short events, SocketDeadline deadline, const StopSignal* stop) {
  for (;;) {
    if (stop && stop->fired()) return make_error(std::errc::operation_canceled);
    // The flag is checked before each poll, and a signal fired after that check still ends the
    // poll, because its descriptor becomes readable and stays so.
    pollfd fds[2] = {{fd, events, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
    int timeout = poll_timeout(deadline);
    int n = ::poll(fds, stop ? 2 : 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (stop && (fds[1].revents != 0 || stop->fired())) return make_error(std::errc::operation_canceled);
    // An error or hang-up also sets revents and counts as ready: the caller's next send, recv or
    // accept then reports the real cause.
    if (n > 0 && fds[0].revents != 0) return {};
    // Checked after readiness, so a socket that is ready wins even when the deadline has already
    // passed. A zero timeout therefore still gets one poll.
    if (timeout == 0 || (deadline && SocketClock::now() >= *deadline)) return make_error(std::errc::timed_out);
  }
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string& s = path.native();
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The size must stay below sun_path's, which leaves room for the ending zero that memset put
  // there. An empty path is refused too, since a leading zero byte means an abstract name on Linux
  // rather than a file.
  if (s.empty() || s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.data(), s.size());
  return true;
}

int new_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// One connect attempt on a fresh non-blocking socket. On success `out` holds the connected socket.
std::error_code connect_once(const sockaddr_un& addr, LocalStream& out) {
  int fd = new_socket();
  if (fd < 0) return last_error();
  // Owns the descriptor from here on, so each early return closes it.
  LocalStream s(fd);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EINPROGRESS) return last_error();
    // The socket turns writable when a pending connect ends, whether it worked or not; SO_ERROR
    // then tells which. The wait is capped at two seconds and watches no stop signal.
    if (auto ec = wait_fd(fd, POLLOUT, deadline_after(std::chrono::seconds(2)), nullptr)) return ec;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return last_error();
    if (err != 0) return {err, std::generic_category()};
  }
  out = std::move(s);
  return {};
}

}  // namespace

// ---- StopSignal ----

std::expected<std::shared_ptr<StopSignal>, std::error_code> StopSignal::create() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(last_error());
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<StopSignal>(new StopSignal(fd));
}

void StopSignal::fire() {
  // The flag is set before the write, so a thread woken by the descriptor already finds fired()
  // true.
  fired_.store(true);
  uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(fd_.get(), &one, sizeof one);
  } while (n < 0 && errno == EINTR);
  // EAGAIN means the counter is already non-zero: fired before. Nobody reads the counter, so the
  // descriptor stays readable and every later wait on it ends at once.
}

bool StopSignal::fired() const { return fired_.load(); }

// Polls the descriptor alone, with the time left worked out anew on each round, so interruptions
// don't lengthen the sleep.
bool StopSignal::wait_for(SocketClock::duration d) const {
  auto deadline = SocketClock::now() + d;
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    int n = ::poll(&p, 1, poll_timeout(deadline));
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (SocketClock::now() >= deadline) return false;
  }
}

// ---- LocalStream ----

void LocalStream::shutdown() {
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

void LocalStream::stop_receiving() {
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RD);
}

// Sends first and waits only when the socket's buffer is full, so the deadline matters only once a
// send would block. After an error some of the bytes may already have gone out, and the caller
// isn't told how many.
std::error_code LocalStream::write_all(std::string_view bytes, SocketDeadline deadline, const StopSignal* stop) {
  if (!fd_.valid()) return make_error(std::errc::bad_file_descriptor);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    if (stop && stop->fired()) return make_error(std::errc::operation_canceled);
    ssize_t n = ::send(fd_.get(), p, left, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return last_error();
    if (auto ec = wait_fd(fd_.get(), POLLOUT, deadline, stop)) return ec;
  }
  return {};
}

// The end of the stream is not an error: if 8 bytes are wanted and the peer closes after 5, the
// result is success with `got` at 5. Callers must compare `got` with `n`. On a timeout or stop,
// `got` still counts the bytes already placed in `buf`.
std::error_code LocalStream::read_exact(char* buf, std::size_t n, std::size_t& got, SocketDeadline deadline,
                                        const StopSignal* stop) {
  got = 0;
  if (!fd_.valid()) return make_error(std::errc::bad_file_descriptor);
  while (got < n) {
    if (stop && stop->fired()) return make_error(std::errc::operation_canceled);
    ssize_t r = ::recv(fd_.get(), buf + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    if (r == 0) return {};  // end of stream
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return {};  // the peer closed with unread data: its end is gone all the same
    if (errno != EAGAIN && errno != EWOULDBLOCK) return last_error();
    if (auto ec = wait_fd(fd_.get(), POLLIN, deadline, stop)) return ec;
  }
  return {};
}

std::expected<PeerCredentials, std::error_code> LocalStream::peer() const {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel recorded these credentials when the connection was made, so they don't follow later
  // changes in the peer.
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(last_error());
  return PeerCredentials{cred.uid, cred.pid};
}

std::expected<std::pair<LocalStream, LocalStream>, std::error_code> local_stream_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    return std::unexpected(last_error());
  }
  return std::pair<LocalStream, LocalStream>(LocalStream(fds[0]), LocalStream(fds[1]));
}

// ---- LocalListener ----

LocalListener& LocalListener::operator=(LocalListener&& o) noexcept {
  if (this != &o) {
    // Gives up the old socket and its file while path_, dev_ and ino_ still describe them. Moving
    // fd_ leaves `o` without a descriptor, so its own close() does nothing and the file survives.
    close();
    fd_ = std::move(o.fd_);
    path_ = std::move(o.path_);
    dev_ = o.dev_;
    ino_ = o.ino_;
  }
  return *this;
}

void LocalListener::close() {
  // Makes a second call, or one on a moved-from listener, leave the path alone.
  if (!fd_.valid()) return;
  struct stat st{};
  // Remove the file only while it is still the socket this listener bound: a later server may have
  // replaced it.
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_) {
    ::unlink(path_.c_str());
  }
  fd_.reset();
}

std::expected<LocalListener, std::error_code> LocalListener::listen(const std::filesystem::path& path,
                                                                    int backlog) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return std::unexpected(make_error(std::errc::filename_too_long));

  // lstat looks at the name itself, so a symbolic link counts as another kind of file and is
  // refused.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return std::unexpected(make_error(std::errc::file_exists));
    // A socket file outlives a process that was killed. Nobody listening means it is stale.
    LocalStream probe;
    std::error_code ec = connect_once(addr, probe);
    // EAGAIN means the queue is full, which also proves that a listener is there.
    if (!ec || ec == std::errc::resource_unavailable_try_again) {
      return std::unexpected(make_error(std::errc::address_in_use));
    }
    if (ec == std::errc::connection_refused) {
      // ENOENT here, or from the probe below, means the file vanished in the meantime; the name is
      // free and bind can go ahead.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    } else if (ec != std::errc::no_such_file_or_directory) {
      return std::unexpected(ec);
    }
  } else if (errno != ENOENT) {
    return std::unexpected(last_error());
  }

  int fd = new_socket();
  if (fd < 0) return std::unexpected(last_error());
  LocalListener l;
  l.fd_.reset(fd);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    auto ec = last_error();
    // With no descriptor left, the destructor of `l` won't touch whatever file holds the path.
    l.fd_.reset();
    return std::unexpected(ec);
  }
  l.path_ = path;
  // The folder already keeps other users out; the file's own bits say the same.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0) {
    // dev_ and ino_ aren't recorded yet, so close() could not recognise the file and it is
    // unlinked by hand. The error is saved first because the clean-up may change errno.
    auto ec = last_error();
    ::unlink(path.c_str());
    l.fd_.reset();
    return std::unexpected(ec);
  }
  l.dev_ = st.st_dev;
  l.ino_ = st.st_ino;
  if (::listen(fd, backlog) != 0) {
    auto ec = last_error();
    l.close();
    return std::unexpected(ec);
  }
  return l;
}

std::expected<LocalStream, std::error_code> LocalListener::accept(SocketDeadline deadline,
                                                                  const StopSignal* stop) {
  if (!fd_.valid()) return std::unexpected(make_error(std::errc::bad_file_descriptor));
  for (;;) {
    if (stop && stop->fired()) return std::unexpected(make_error(std::errc::operation_canceled));
    // Accepted sockets don't inherit the listener's flags on Linux. Without SOCK_NONBLOCK here,
    // later sends and receives would block outside wait_fd and miss the deadline and stop signal.
    int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c >= 0) return LocalStream(c);
    // A client that gave up while queued is skipped and the next one is taken.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
    if (auto ec = wait_fd(fd_.get(), POLLIN, deadline, stop)) return std::unexpected(ec);
  }
}

// ---- connecting ----

std::expected<LocalStream, std::error_code> connect_local(const std::filesystem::path& path,
                                                          std::chrono::milliseconds busy_window) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return std::unexpected(make_error(std::errc::filename_too_long));
  auto deadline = SocketClock::now() + busy_window;
  for (;;) {
    LocalStream s;
    std::error_code ec = connect_once(addr, s);
    if (!ec) return s;
    // The window is checked after an attempt, so a zero window still gives one try. With 25 ms,
    // attempts fall at about 0, 10, 20 and 30 ms, and the last one returns the error.
    if (ec != std::errc::resource_unavailable_try_again || SocketClock::now() >= deadline) {
      return std::unexpected(ec);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ---- the folder ----

std::filesystem::path user_socket_folder_path() {
  const char* env = std::getenv("ULVANE_PIPE_DIR");
  if (env && *env) return env;
  return "/tmp/ulvane-" + std::to_string(::geteuid());
}

std::expected<void, std::string> check_user_socket_folder(const std::filesystem::path& dir) {
  const std::string& p = dir.native();
  // An existing name is no failure here; the checks below decide whether it is acceptable.
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("couldn't create " + p + ": " + last_error().message());
  }
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return std::unexpected("couldn't check " + p + ": " + last_error().message());
  if (S_ISLNK(st.st_mode)) return std::unexpected(p + " is a link, not a folder");
  if (!S_ISDIR(st.st_mode)) return std::unexpected(p + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(p + " is not owned by this user");
  // Mode 0750 leaves 050 after the mask, so the folder is refused with "mode 0750" in the text.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::unexpected(p + " is open to other users (mode " + mode + ")");
  }
  return {};
}

std::expected<std::filesystem::path, std::string> user_socket_folder() {
  std::filesystem::path dir = user_socket_folder_path();
  if (auto ok = check_user_socket_folder(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

// Matches the limit in fill_address: one byte of sun_path is kept for the ending zero, so 108
// bytes allow a path of 107.
std::size_t max_socket_path_bytes() { return sizeof(sockaddr_un::sun_path) - 1; }

uid_t effective_user_id() { return ::geteuid(); }

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace ulvane::platform
