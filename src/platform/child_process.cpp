/*
 * Starts a program over two pipes and owns the process and, until they are closed or handed over,
 * our ends of the pipes. After spawn, input goes through write_input and ends with close_input,
 * while output is read directly from the descriptor. try_wait and kill_and_wait share reaped_:
 * once the child has been waited for, its pid may pass to another process, so neither signals it
 * again.
 */
#include "platform/child_process.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ulvane::platform {

namespace {

std::error_code errno_code(int e) { return {e, std::system_category()}; }

// Our environment with `over` set on top: a variable named there replaces ours; of a name given
// twice the last value counts.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& over) {
  std::map<std::string, std::string, std::less<>> set;
  for (const auto& [k, v] : over) set[k] = v;
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // An entry without an equals sign is compared whole, since find then gives npos.
    if (!set.contains(entry.substr(0, entry.find('=')))) out.emplace_back(entry);
  }
  for (const auto& [k, v] : set) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                                 const SpawnOptions& options) {
  if (argv.empty()) return std::unexpected(errno_code(EINVAL));
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    // Saved first, because the closes may overwrite errno.
    const int e = errno;
    ::close(to_child[0]);
    ::close(to_child[1]);
    return std::unexpected(errno_code(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  if (!options.keep_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Descriptors opened without O_CLOEXEC elsewhere in the process stay ours too.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with default signal handling and nothing blocked, whatever this thread has.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  // exec resets caught signals by itself but keeps ignored ones, so a SIGPIPE ignored here would
  // stay ignored in the child.
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.own_process_group) {
    // Group 0 means a new group whose id is the child's own pid, which is what lets kill_group
    // signal -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  // The spawn call takes writable char pointers, hence the copy. Pointers are taken only once the
  // vector is complete, as growth could move the strings, and both vectors must stay unchanged
  // until the call returns.
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (std::string& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  std::vector<std::string> env = child_environment(options.env);
  std::vector<char*> env_ptrs;
  for (std::string& e : env) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, arg_ptrs[0], &actions, &attr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // rc is the error number itself, not errno. The child's pipe ends are already closed here; had
  // we kept from_child[1], a reader of the output would never see its end.
  if (rc != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return std::unexpected(errno_code(rc));
  }
  return ChildProcess(pid, to_child[1], from_child[0], options.own_process_group);
}

// The source is left with pid -1 and marked reaped, so its destructor does not kill the child that
// now belongs to the new object.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      group_(other.group_),
      reaped_(std::exchange(other.reaped_, true)) {}

ChildProcess::~ChildProcess() {
  kill_and_wait();
}

std::error_code ChildProcess::write_input(std::string_view bytes) {
  if (!in_.valid()) return errno_code(EPIPE);
  // SIGPIPE is blocked in this thread for the write; one it raised is taken back before unblocking.
  sigset_t pipe_only, old, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigemptyset(&pending);
  sigpending(&pending);
  // A SIGPIPE pending before the write came from elsewhere and is left to be delivered; only one
  // raised by this write is taken back.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  int err = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (err == EPIPE && !was_pending) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return err ? errno_code(err) : std::error_code();
}

void ChildProcess::close_input() { in_.reset(); }

int ChildProcess::release_output() { return out_.release(); }

// Only while the leader is not yet reaped: its unreaped entry keeps the group's id from being given
// to anyone else.
void ChildProcess::kill_group() {
  if (group_) ::kill(-pid_, SIGKILL);
}

void ChildProcess::kill_and_wait() {
  // pid_ is -1 after a move, and kill with -1 would signal every process we have permission to
  // signal.
  if (pid_ <= 0 || reaped_) return;
  kill_group();
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

std::optional<int> ChildProcess::try_wait() {
  if (pid_ <= 0) return std::nullopt;
  // The real status is given out once, by the call that reaps; later calls, and those after
  // kill_and_wait, get 0 however the child ended.
  if (reaped_) return 0;
  if (group_) {
    siginfo_t info{};
    // WNOWAIT sees the ended child without reaping it, so its pid stays reserved while the group
    // is killed; the waitpid below reaps it. With WNOHANG a running child gives success and si_pid
    // 0, which is why info starts zeroed.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
      return std::nullopt;
    }
    kill_group();
  }
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    return status;
  }
  return std::nullopt;
}

}  // namespace ulvane::platform
