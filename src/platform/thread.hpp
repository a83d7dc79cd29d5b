// Named threads with an explicit stack size. Linux cuts thread names to 15 bytes; a name that cannot
// be set is not a failure.
#pragma once

#include <cstddef>
#include <functional>
#include <system_error>

#include <pthread.h>

namespace ulvane::platform {

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  Thread(Thread&& o) noexcept : handle_(o.handle_), running_(o.running_) { o.running_ = false; }
  Thread& operator=(Thread&& o) noexcept;
  ~Thread();  // joins a thread that was never joined

  // Starts `body` on a new thread named `name` with `stack_bytes` of stack (eight times that in an
  // AddressSanitizer build).
  static std::error_code start(Thread& out, const char* name, size_t stack_bytes, std::move_only_function<void()> body);

  bool joinable() const { return running_; }
  void join();
  // Lets the thread run on by itself; this object no longer refers to it.
  void detach();
  bool is_current() const;

 private:
  pthread_t handle_{};
  bool running_ = false;
};

// Sets the calling thread's name, cut to what the system allows.
void set_current_thread_name(const char* name);
// Gives the calling thread the lowest scheduling priority, for upkeep that no one waits for; a
// priority that cannot be changed is not a failure.
void lower_current_thread_priority();

}  // namespace ulvane::platform
