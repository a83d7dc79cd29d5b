// Local stream sockets between processes of one user: the per-user socket folder, listening with
// stale-file replacement, connecting with a busy window, peer credentials, and reads and writes bounded
// by a deadline and by a stop signal. Every wait here (poll) watches the deadline and, when given, the
// stop signal, so nothing in this file can hold up a shut-down.
//
// Safety: the folder is created 0700 and used only when it is a real folder owned by the effective
// user with no group or other bits; socket files are 0600. Both ends read the peer's credentials
// (SO_PEERCRED) so the caller can refuse a peer of another user.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/owned_fd.hpp"

namespace ulvane::platform {

using SocketClock = std::chrono::steady_clock;
// Absent: wait without a time limit.
using SocketDeadline = std::optional<SocketClock::time_point>;

inline SocketDeadline deadline_after(SocketClock::duration d) { return SocketClock::now() + d; }

// A one-shot stop signal that any number of socket waits on any threads watch. Firing it is permanent
// and may be done from any thread; firing twice is harmless.
class StopSignal {
 public:
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  static std::expected<std::shared_ptr<StopSignal>, std::error_code> create();

  void fire();
  bool fired() const;
  int fd() const { return fd_.get(); }

  // Sleeps for `d` unless the signal fires first; true when it fired.
  bool wait_for(SocketClock::duration d) const;

 private:
  explicit StopSignal(int fd) : fd_(fd) {}
  OwnedFd fd_;
  std::atomic<bool> fired_{false};  // checked without a system call; the descriptor wakes the waits
};

struct PeerCredentials {
  uid_t uid = 0;
  pid_t pid = 0;
};

// Errors of the waits: std::errc::timed_out when the deadline passed, std::errc::operation_canceled
// when the stop signal fired.
class LocalStream {
 public:
  LocalStream() = default;
  explicit LocalStream(int fd) : fd_(fd) {}

  bool is_open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }
  // Ends both directions without closing the descriptor: the peer sees the end of the stream and
  // waits on this end return at once. Safe to call from another thread while one waits here.
  void shutdown();
  // Ends only the direction towards this end: from here on the peer's writes fail with EPIPE, while
  // whatever it sent before stays readable here, and then reads give the end of the stream. So every
  // byte the peer managed to send is read, and the peer knows of every other one that it was not.
  void stop_receiving();

  // Writes every byte. A peer that has gone gives EPIPE (never a SIGPIPE).
  std::error_code write_all(std::string_view bytes, SocketDeadline deadline, const StopSignal* stop = nullptr);
  // Reads until `n` bytes are in `buf` or the stream ends; `got` says how many arrived (less than n
  // only when the stream ended, or on an error).
  std::error_code read_exact(char* buf, std::size_t n, std::size_t& got, SocketDeadline deadline,
                             const StopSignal* stop = nullptr);

  std::expected<PeerCredentials, std::error_code> peer() const;

 private:
  OwnedFd fd_;
};

// A connected pair in this process (tests and in-process plumbing).
std::expected<std::pair<LocalStream, LocalStream>, std::error_code> local_stream_pair();

// The listening end at one socket path. Destroying it closes the socket and removes the socket file,
// unless the file is no longer the one it bound.
class LocalListener {
 public:
  LocalListener() = default;
  LocalListener(LocalListener&& o) noexcept = default;
  LocalListener& operator=(LocalListener&& o) noexcept;
  ~LocalListener() { close(); }

  // Binds and listens at `path`, the file made 0600. A socket file that nobody listens on any more
  // (its process died) is replaced; a live listener there gives std::errc::address_in_use, and any
  // other kind of file there std::errc::file_exists (it is never removed).
  static std::expected<LocalListener, std::error_code> listen(const std::filesystem::path& path, int backlog);

  // Waits for the next connection.
  std::expected<LocalStream, std::error_code> accept(SocketDeadline deadline, const StopSignal* stop = nullptr);

  bool is_open() const { return fd_.valid(); }
  const std::filesystem::path& path() const { return path_; }
  void close();

 private:
  OwnedFd fd_;
  std::filesystem::path path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Connects to the socket at `path`. While the listener's queue is full the connect is retried every
// 10 ms until `busy_window` has passed (then EAGAIN is returned); a missing socket (ENOENT) or one
// that nobody listens on (ECONNREFUSED) fails at once.
std::expected<LocalStream, std::error_code> connect_local(const std::filesystem::path& path,
                                                          std::chrono::milliseconds busy_window);

// The folder for this user's sockets: $ULVANE_PIPE_DIR when set and not empty, else /tmp/ulvane-<euid>.
std::filesystem::path user_socket_folder_path();
// Creates that folder 0700 when missing; then it must be a real folder (not a link) owned by the
// effective user with no group or other permission bits. The error text names the folder and what is
// wrong with it, such as "/tmp/ulvane-0 is not owned by this user".
std::expected<void, std::string> check_user_socket_folder(const std::filesystem::path& dir);
// Both: the checked folder.
std::expected<std::filesystem::path, std::string> user_socket_folder();

// Longest socket path the system takes, in bytes.
std::size_t max_socket_path_bytes();

uid_t effective_user_id();

// The system's text for an error code ("No such file or directory").
std::string error_text(const std::error_code& ec);

}  // namespace ulvane::platform
