#include "platform/thread.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

namespace ulvane::platform {

namespace {
// AddressSanitizer's frames are several times those of a plain build; a thread sized for a plain
// build would overflow under it.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackScale = 8;
#else
constexpr size_t kStackScale = 1;
#endif

struct Start {
  std::string name;
  std::move_only_function<void()> body;
};

void* trampoline(void* p) {
  std::unique_ptr<Start> s(static_cast<Start*>(p));
  set_current_thread_name(s->name.c_str());
  s->body();
  return nullptr;
}
}  // namespace

void set_current_thread_name(const char* name) {
  char cut[16];
  std::strncpy(cut, name, 15);
  cut[15] = '\0';
  (void)pthread_setname_np(pthread_self(), cut);
}

void lower_current_thread_priority() {
  // On Linux the nice value belongs to the thread named by its id, not to the whole process.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

Thread& Thread::operator=(Thread&& o) noexcept {
  if (this != &o) {
    if (running_) join();
    handle_ = o.handle_;
    running_ = o.running_;
    o.running_ = false;
  }
  return *this;
}

Thread::~Thread() {
  if (running_) join();
}

std::error_code Thread::start(Thread& out, const char* name, size_t stack_bytes, std::move_only_function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return {rc, std::system_category()};
  if (stack_bytes > 0) (void)pthread_attr_setstacksize(&attr, stack_bytes * kStackScale);
  auto s = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_t h;
  int rc = pthread_create(&h, &attr, trampoline, s.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return {rc, std::system_category()};
  s.release();  // the new thread owns it now
  if (out.running_) out.join();
  out.handle_ = h;
  out.running_ = true;
  return {};
}

void Thread::join() {
  if (!running_) return;
  pthread_join(handle_, nullptr);
  running_ = false;
}

void Thread::detach() {
  if (!running_) return;
  pthread_detach(handle_);
  running_ = false;
}

bool Thread::is_current() const { return running_ && pthread_equal(handle_, pthread_self()); }

}  // namespace ulvane::platform
