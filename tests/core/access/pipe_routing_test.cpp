// Routing through a holder that loses answers: this test process holds the Library lock itself and
// serves a fake pipe that reads each request and closes unanswered, so a Backend here forwards to it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/access/backend.hpp"
#include "core/access/pipe_protocol.hpp"
#include "platform/library_lock.hpp"
#include "support/fs_temp_dir.hpp"
#include "support/pipe_fake_holder.hpp"
#include "support/pipe_fixtures.hpp"
#include "support/test_timings.hpp"

namespace ulvane {
namespace {

using namespace std::chrono_literals;
using ulvane::testing::FakeHolder;
using ulvane::testing::id_of;

// Collects what this process writes to standard error while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
    saved_ = ::dup(2);
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    return testing::read_file_bytes(file_);
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

class LostAnswerTest : public ::testing::Test, protected testing::PipeSandbox {
 protected:
  platform::LockFile lock;
  std::mutex m;
  std::vector<std::string> sent;  // "hello", or the tool of each call that reached the holder
  std::unique_ptr<FakeHolder> holder;

  void SetUp() override {
    ASSERT_TRUE(open_library(lib, testing::fast_access_options()));  // lays the Library out, then lets go of it
    ASSERT_NO_FATAL_FAILURE(testing::take_library_lock(lib, lock));
    holder = std::make_unique<FakeHolder>(pipe_socket_path(lib), [this](platform::LocalStream& s, const platform::StopSignal& stop) {
      for (;;) {
        FrameRead r = read_frame(s, std::nullopt, &stop);
        if (r.kind != FrameReadKind::value) return;
        std::lock_guard lk(m);
        if (r.value["op"] == "hello") {
          sent.push_back("hello");
          (void)write_frame(s, pipe_reply_ok(id_of(r.value), hello_reply(library_key_of(lib), 777)), platform::deadline_after(2s));
          continue;
        }
        sent.push_back(r.value.value("tool", r.value.value("admin", "?")));
        return;  // read it, then close without an answer
      }
    });
  }
  std::size_t count(const std::string& what) {
    std::lock_guard lk(m);
    return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), what));
  }
};

TEST_F(LostAnswerTest, WriteIsSentOnceReadIsRetriedThenRefused) {
  Backend backend(lib, "ulvane-test", testing::fast_access_options());
  auto mode = backend.current_mode();
  ASSERT_TRUE(mode);
  ASSERT_EQ(mode->word(), "forwarding");
  EXPECT_EQ(backend.mode_status().message,
            "Another Ulvane (process 777) already has this library open, so the app reads and writes through it. The "
            "orb shows the app's own calls only.");

  std::string err;
  Result<Json> write;
  {
    StderrCapture capture(tmp / "stderr.txt");
    write = backend.route_call("task_add", Json{{"idrel", "x"}, {"title", "t"}}, caller_new("Bot"));
    err = capture.text();
  }
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), CoreError::internal("The Ulvane server that owned this library stopped while handling this "
                                               "write, so it may or may not have been saved. Check with idrel_read or "
                                               "idrel_history before retrying."));
  EXPECT_EQ(count("task_add"), 1u) << "a write whose answer was lost is never sent again";
  EXPECT_NE(err.find("ulvane-test: The Ulvane server closed the connection before answering.\n"), std::string::npos) << err;
  EXPECT_EQ(count("hello"), 2u) << "re-attached once";

  auto read = backend.route_call("task_list", Json{{"idrel", "x"}}, caller_new("Bot"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), CoreError::locked(std::string(kReadOnlyText)));
  EXPECT_EQ(count("task_list"), 4u) << "a read is sent four times in all";
  EXPECT_EQ(count("hello"), 6u) << "and re-attaches after each, the fourth included";

  auto admin_read = backend.route_admin("settings", Json::object(), caller_new("Bot"));
  ASSERT_FALSE(admin_read);
  EXPECT_EQ(count("settings"), 4u);
  auto admin_write = backend.route_admin("undo", Json{{"undo_id", "u"}}, caller_new("Bot"));
  ASSERT_FALSE(admin_write);
  EXPECT_EQ(count("undo"), 1u);

  // The holder stops answering its pipe but keeps the lock: writes are refused here, reads run here.
  holder.reset();
  auto refused = backend.route_call("task_add", Json{{"idrel", "x"}, {"title", "t"}}, caller_new("Bot"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::locked(std::string(kReadOnlyText)));
  EXPECT_EQ(backend.mode_status().mode, "read-only");
  EXPECT_TRUE(backend.route_call("idrel_ping", Json::object(), caller_new("Bot")));

  // The lock comes free: the next call takes it and runs here.
  lock.close();
  auto created = backend.route_call("idrel_create", Json{{"title", "Delta"}}, caller_new("Bot"));
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(backend.mode_status().mode, "local");
  EXPECT_TRUE(std::filesystem::exists(lib / "projects" / (*created)["idrel"].get<std::string>() / "idrel.md"));
}

// A holder, newer or older than this process, may send more than two items per listed file: the
// forwarder reads the first two and keeps the entry.
TEST(ForwardedListing, EntriesWithMoreItemsKeepTheirFirstTwo) {
  testing::PipeSandbox box;
  ASSERT_TRUE(open_library(box.lib, testing::fast_access_options()));
  platform::LockFile lock;
  ASSERT_FALSE(platform::open_lock_file((box.lib / ".ulvane" / "lock").string(), lock));
  platform::LockAttempt attempt;
  ASSERT_FALSE(platform::try_lock(lock, attempt));
  const Json listing =
      Json::parse(R"([["a","idrel.md"],["a","x.md","extra"],["a"],"x",["b",1],[["c"],"d"],["b","t.md",{}]])");
  FakeHolder holder(pipe_socket_path(box.lib), [&](platform::LocalStream& s, const platform::StopSignal& stop) {
    for (;;) {
      FrameRead r = read_frame(s, std::nullopt, &stop);
      if (r.kind != FrameReadKind::value) return;
      const Json result = r.value["op"] == "hello" ? hello_reply(library_key_of(box.lib), 777) : listing;
      (void)write_frame(s, pipe_reply_ok(id_of(r.value), result), platform::deadline_after(2s));
    }
  });
  Backend backend(box.lib, "ulvane-test", testing::fast_access_options());
  auto list = backend.route_resources();
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(*list, (std::vector<ResourceEntry>{{"a", "idrel.md"}, {"a", "x.md"}, {"b", "t.md"}}));
}

}  // namespace
}  // namespace ulvane
