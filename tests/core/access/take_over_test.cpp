// A process that finds the Library's lock taken while nobody answers on its socket yet: a holder still
// opening the Library, or the next holder after one that has gone. This test process holds the lock
// itself (as that holder would) and opens a pipe of its own when the case says so, while a Backend here
// sends writes and reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/access/backend.hpp"
#include "core/access/lock_holder.hpp"
#include "core/access/pipe_protocol.hpp"
#include "platform/library_lock.hpp"
#include "support/fs_temp_dir.hpp"
#include "support/pipe_fake_holder.hpp"
#include "support/pipe_fixtures.hpp"
#include "support/test_timings.hpp"

namespace ulvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ulvane::testing::FakeHolder;
using ulvane::testing::id_of;

class TakeOverTest : public ::testing::Test, protected testing::PipeSandbox {
 public:  // the cases' steps act on the fixture
  platform::LockFile lock;
  std::mutex m;
  std::vector<std::string> received;  // the title of every call that reached a holder, in order
  std::unique_ptr<FakeHolder> holder;

  void SetUp() override {
    ASSERT_TRUE(open_library(lib, testing::fast_access_options()));  // lays the Library out, then lets go of it
    ASSERT_NO_FATAL_FAILURE(testing::take_library_lock(lib, lock));
  }

  // A holder that answers every request: the hello with this Library's key, a call with its title.
  void serve(std::uint64_t pid) {
    holder = std::make_unique<FakeHolder>(pipe_socket_path(lib), [this, pid](platform::LocalStream& s,
                                                                              const platform::StopSignal& stop) {
      for (;;) {
        FrameRead r = read_frame(s, std::nullopt, &stop);
        if (r.kind != FrameReadKind::value) return;
        Json result = hello_reply(library_key_of(lib), pid);
        if (r.value["op"] != "hello") {
          std::string title = r.value["args"].value("title", "");
          result = Json{{"forwarded", title}, {"pid", pid}};
          std::lock_guard lk(m);
          received.push_back(title);
        }
        if (!write_frame(s, pipe_reply_ok(id_of(r.value), result), platform::deadline_after(2s))) return;
      }
    });
  }
  std::vector<std::string> got() {
    std::lock_guard lk(m);
    return received;
  }
};

Result<Json> create(Backend& backend, const std::string& title) {
  return backend.route_call("idrel_create", Json{{"title", title}}, caller_new("Bot"));
}

TEST_F(TakeOverTest, WritesWaitForAHolderThatDoesNotAnswerYetReadsDoNot) {
  AccessOptions options = testing::fast_access_options();
  options.pipe.holder_start = 800ms;
  options.pipe.holder_open = 1600ms;
  const std::string running_line = lock_holder_line(::getpid());
  const std::string gone_line = "pid 2147483646\n";  // over any pid_max: no such process
  struct Case {
    const char* name;
    bool holder_before;                            // a holder answered, then died (else: a first attach)
    std::string lock_line;                         // what the lock file says while this process holds it
    std::function<void(TakeOverTest&)> meanwhile;  // what happens 300 ms into the wait
    std::string mode;                              // the mode the writes end in
    std::optional<std::chrono::milliseconds> refused_after;  // the wait the writes are refused after
  };
  const std::vector<Case> cases = {
      {"the next holder opens its pipe late", true, running_line, [](TakeOverTest& t) { t.serve(902); },
       "forwarding", std::nullopt},
      {"a running holder never answers", true, running_line, [](TakeOverTest&) {}, "read-only", options.pipe.holder_open},
      {"a holder that is gone never answers", true, gone_line, [](TakeOverTest&) {}, "read-only",
       options.pipe.holder_start},
      {"the lock comes free: this process takes it", true, running_line, [](TakeOverTest& t) { t.lock.close(); },
       "local", std::nullopt},
      {"first attach: the holder is still opening", false, running_line, [](TakeOverTest& t) { t.serve(903); },
       "forwarding", std::nullopt},
      {"first attach: a running holder never answers", false, running_line, [](TakeOverTest&) {}, "read-only",
       options.pipe.holder_open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    holder.reset();
    {
      std::lock_guard lk(m);
      received.clear();
    }
    if (!lock.is_open()) {
      ASSERT_NO_FATAL_FAILURE(testing::take_library_lock(lib, lock));
    }
    ASSERT_FALSE(platform::rewrite_lock_content(lock, c.lock_line));
    Backend backend(lib, "ulvane-test", options);
    if (c.holder_before) {
      serve(901);
      ASSERT_EQ(backend.current_mode()->word(), "forwarding");
      holder.reset();  // the holder dies; this process keeps the lock, as its successor would
    }

    // Three writes come in one after another while nobody answers yet.
    const auto start = Clock::now();
    std::vector<Result<Json>> answers(3);
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
      writers.emplace_back([&, i] { answers[i] = create(backend, "Write " + std::to_string(i)); });
      std::this_thread::sleep_for(50ms);
    }
    // A read meanwhile runs at once on the read-only view.
    const auto read_at = Clock::now();
    EXPECT_TRUE(backend.route_call("idrel_list", Json::object(), caller_new("Bot")));
    EXPECT_LT(Clock::now() - read_at, 300ms) << "the read did not wait for the holder";
    std::this_thread::sleep_for(100ms);
    c.meanwhile(*this);
    for (auto& w : writers) w.join();
    const auto waited = Clock::now() - start;

    EXPECT_EQ(backend.mode_status().mode, c.mode);
    for (int i = 0; i < 3; ++i) {
      if (!c.refused_after) {
        ASSERT_TRUE(answers[i]) << i << ": " << answers[i].error().message;
        if (c.mode == "forwarding") {
          EXPECT_EQ((*answers[i])["forwarded"], "Write " + std::to_string(i));
        }
        if (c.mode == "local") {
          EXPECT_TRUE(std::filesystem::exists(lib / "projects" / (*answers[i])["idrel"].get<std::string>()));
        }
      } else {
        ASSERT_FALSE(answers[i]);
        EXPECT_EQ(answers[i].error(), CoreError::locked(std::string(kReadOnlyText)));
      }
    }
    if (c.mode == "forwarding") {
      std::vector<std::string> sent = got();
      std::sort(sent.begin(), sent.end());
      EXPECT_EQ(sent, (std::vector<std::string>{"Write 0", "Write 1", "Write 2"})) << "each sent exactly once";
    }
    if (c.refused_after) {
      EXPECT_GE(waited, *c.refused_after);
      EXPECT_LT(waited, *c.refused_after + 700ms);
      // Settled: while read-only, a call looks once and does not wait again.
      const auto again = Clock::now();
      EXPECT_FALSE(create(backend, "Later"));
      EXPECT_LT(Clock::now() - again, options.pipe.holder_start / 2);
    } else {
      EXPECT_LT(waited, options.pipe.holder_start) << "answered as soon as the holder could";
    }
  }
}

}  // namespace
}  // namespace ulvane
