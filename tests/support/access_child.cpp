/*
 * Runs a helper program for a test and exchanges text lines with it. Construction either yields a
 * spawned child or throws, so the other methods can rely on child_. Output passes from the pipe
 * through buffer_, which carries bytes between read_line calls, while wait polls for the exit
 * status separately.
 */
#include "support/access_child.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace ulvane::testing {

std::string test_program(const std::string& name) { return std::string(ULVANE_BINARY_DIR) + "/" + name; }

platform::ChildProcess ChildProcess::start(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& extra_env) {
  platform::SpawnOptions options;
  options.keep_stderr = true;
  for (const std::string& e : extra_env) {
    const auto eq = e.find('=');
    // Splits at the first '=' only: "A=b=c" sets A to "b=c", and "A" alone sets it to empty.
    options.env.emplace_back(e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1));
  }
  auto child = platform::ChildProcess::spawn(argv, options);
  if (!child) throw std::runtime_error("spawn " + argv.at(0) + ": " + child.error().message());
  return std::move(*child);
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> extra_env)
    : child_(start(argv, extra_env)) {}

ChildProcess::~ChildProcess() {
  // Closing stdin first lets a child that reads to end of input exit by itself before the kill.
  close_stdin();
  if (!wait(std::chrono::seconds(10))) kill9();
}

void ChildProcess::write_line(const std::string& line) { (void)child_.write_input(line + "\n"); }

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines go out before any poll, since one read may bring several; an unfinished line
    // stays for the next call.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A zero timeout therefore returns only lines already buffered.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{child_.output_fd(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(child_.output_fd(), buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

void ChildProcess::close_stdin() { child_.close_input(); }

void ChildProcess::kill9() { child_.kill_and_wait(); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so even a zero timeout looks once.
    if (auto status = child_.try_wait()) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace ulvane::testing
