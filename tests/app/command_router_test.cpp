/*
 * Runs shell commands by name through the router and checks the answer together with what the call
 * left behind: events, window calls, log lines, files and the exit code. Most tests go through
 * `call` on a fresh `ShellFixture`; the argument table calls `read_command_arg` directly. The last
 * test uses `command_router` with callbacks instead, because it needs many answers open at once,
 * and `SilentHolder` keeps those calls waiting until the test lets them go.
 */
#include "app/command_router.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/ui_commands.hpp"
#include "core/access/pipe_protocol.hpp"
#include "core/formats/library_layout.hpp"
#include "shell_fixture.hpp"

namespace ulvane::app {
namespace {

using testing::ShellFixture;
using testing::call;
using testing::error_of;

TEST(CommandRouter, ArgumentTypesTable) {
  // The upper edge of u32 is 4294967295, which is read, while 4294967296 is refused as a value and
  // not as a type. Null passes for an optional argument and for `ArgType::value`, but a required
  // `value` that is absent is an error, so absent and null must stay apart.
  struct Case {
    ArgType type;
    bool required;
    Json args;
    std::string want;  // "" = read
  } cases[] = {
      {ArgType::u32, true, {{"k", -1}}, "invalid args `k` for command `c`: invalid value: integer `-1`, expected u32"},
      {ArgType::u32, true, {{"k", 2.5}}, "invalid args `k` for command `c`: invalid type: floating point `2.5`, expected u32"},
      {ArgType::u32, true, {{"k", 4294967296ull}}, "invalid args `k` for command `c`: invalid value: integer `4294967296`, expected u32"},
      {ArgType::u32, true, {{"k", 4294967295ull}}, ""},
      {ArgType::u32, true, {{"k", "5"}}, "invalid args `k` for command `c`: invalid type: string \"5\", expected u32"},
      {ArgType::u32, true, {{"k", nullptr}}, "invalid args `k` for command `c`: invalid type: null, expected u32"},
      {ArgType::u32, true, Json::object(), "invalid args `k` for command `c`: command c missing required key k"},
      {ArgType::u64, true, {{"k", 18446744073709551615ull}}, ""},
      {ArgType::u64, true, {{"k", -1}}, "invalid args `k` for command `c`: invalid value: integer `-1`, expected u64"},
      {ArgType::number, true, {{"k", 2.5}}, ""},
      {ArgType::number, true, {{"k", "5"}}, "invalid args `k` for command `c`: invalid type: string \"5\", expected f64"},
      {ArgType::boolean, false, {{"k", nullptr}}, ""},
      {ArgType::boolean, false, Json::object(), ""},
      {ArgType::boolean, false, {{"k", 1}}, "invalid args `k` for command `c`: invalid type: integer `1`, expected a boolean"},
      {ArgType::string, true, {{"k", Json::array()}}, "invalid args `k` for command `c`: invalid type: sequence, expected a string"},
      {ArgType::value, true, {{"k", nullptr}}, ""},
      {ArgType::value, true, Json::object(), "invalid args `k` for command `c`: command c missing required key k"},
  };
  for (const auto& c : cases) {
    auto got = read_command_arg(c.args, ArgSpec{"k", c.type, c.required}, "c");
    EXPECT_EQ(error_of(got), c.want) << c.args.dump();
  }
}

TEST(CommandRouter, NamesMatchExactly) {
  ShellFixture f;
  for (std::string name : {"Ui_set", "ui_set ", "UI_SET", ""})
    EXPECT_EQ(error_of(call(f, name, Json::object())), "Command " + name + " not found");
  EXPECT_TRUE(call(f, "ui_set", Json::object()).has_value());
}

TEST(CommandRouter, ReadingStopsAtTheFirstBadArgument) {
  ShellFixture f;
  // With a smoke target set, a `ui_ready` that ran would write the report and end the run. The
  // missing file and the exit that never comes thus show that a bad argument stops the command
  // before it acts.
  f.state.smoke = std::make_unique<SmokeTarget>();
  f.state.smoke->out = f.dir.path() / "report.json";
  for (Json tiles : {Json(-1), Json(2.5)}) {
    auto got = call(f, "ui_ready", {{"tiles", tiles}, {"tab", 7}});
    EXPECT_TRUE(error_of(got).starts_with("invalid args `tiles` for command `ui_ready`: ")) << error_of(got);
  }
  EXPECT_EQ(error_of(call(f, "ui_ready", {{"tiles", 1}})),
            "invalid args `tab` for command `ui_ready`: command ui_ready missing required key tab");
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "report.json"));
  EXPECT_FALSE(f.windows.wait_exit(std::chrono::milliseconds(50)));
}

TEST(UiSet, ChangesAndTheirEvent) {
  // Hues wrap into 0 to below 360 and keep one decimal: 725 - 720 = 5, -30 + 360 = 330, and 359.96
  // rounds to 360.0, which must come out as 0. Scales go to the nearest step of 5, halves up, and
  // stop at 130: 97 / 5 = 19.4 and 92.5 / 5 = 18.5 both give 95. A value that can't be used, such
  // as `true` for a hue, leaves the field as it was.
  struct Case {
    Json args;
    std::string key;
    Json want;
  } cases[] = {
      {{{"ring_hue", 725}}, "ring_hue", 5.0},
      {{{"ring_hue", -30}}, "ring_hue", 330.0},
      {{{"ring_hue", 12.34}}, "ring_hue", 12.3},
      {{{"ring_hue", 359.96}}, "ring_hue", 0.0},
      {{{"ring_hue", "default"}}, "ring_hue", nullptr},
      {{{"ring_hue", true}}, "ring_hue", 40.0},
      {{{"ui_scale", 97}}, "ui_scale", 95},
      {{{"ui_scale", 92.5}}, "ui_scale", 95},
      {{{"ui_scale", 300}}, "ui_scale", 130},
      {{{"click_style", "Classic"}}, "click_style", "wood"},
      {{{"ring_style", "halo"}}, "ring_style", "halo"},
      {{{"pinned", nullptr}}, "pinned", false},
  };
  for (const auto& c : cases) {
    ShellFixture f;
    f.state.win.ui.ring_hue = 40.0;
    f.state.win.ui.click_style = ClickStyle::wood;
    auto got = call(f, "ui_set", c.args);
    ASSERT_TRUE(got.has_value()) << error_of(got);
    EXPECT_EQ((*got)[c.key], c.want) << c.args.dump();
    EXPECT_FALSE(got->contains("autostart"));
    // A call that changes nothing, as in the ignored rows, still marks the state for saving and
    // sends its one event.
    EXPECT_TRUE(f.state.win.save_pending);
    auto events = f.windows.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "ulvane-ui");
    EXPECT_EQ(events[0].payload, *got);
    EXPECT_FALSE(events[0].target);
    EXPECT_NE(f.log().find("] ui_set -> " + json_compact(*got) + "\n"), std::string::npos) << f.log();
    // Only a given `pinned`, or a new size, touches the window.
    if (c.key != "ui_scale") {
      EXPECT_TRUE(f.windows.calls().empty()) << c.args.dump();
    }
  }
}

TEST(UiSet, PinnedGivenSetsTheWindowEvenWhenUnchanged) {
  ShellFixture f;
  auto got = call(f, "ui_set", {{"pinned", false}});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(f.windows.calls(), std::vector<std::string>{"on_top main false"});
  call(f, "ui_set", {{"pinned", true}});
  EXPECT_EQ(f.windows.calls().back(), "on_top main true");
  EXPECT_TRUE(f.state.win.ui.pinned);
}

TEST(UiState, AddsAutostartAndDemo) {
  ShellFixture f(true);
  auto got = call(f, "ui_state", Json::object());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)["demo"], true);
  EXPECT_EQ((*got)["autostart"], false);
  // The count pins the whole set of fields, so adding one to the answer means changing it here.
  EXPECT_EQ(got->size(), 9u);
}

TEST(UiState, ConcurrentCallsBothAnswer) {
  ShellFixture f;
  std::vector<std::future<CommandAnswer>> calls;
  for (int i = 0; i < 2; ++i) calls.push_back(std::async(std::launch::async, [&] { return call(f, "ui_state", Json::object()); }));
  for (auto& c : calls) EXPECT_TRUE(c.get().has_value());
}

TEST(UiReady, OutsideASmokeRunChangesNothing) {
  ShellFixture f;
  // In a smoke run zero tiles would end the program with code 3; without a target the same call
  // answers null and nothing exits.
  auto got = call(f, "ui_ready", {{"tiles", 0}, {"tab", "float"}});
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->is_null());
  EXPECT_FALSE(f.windows.wait_exit(std::chrono::milliseconds(50)));
}

TEST(UiReady, SmokeReportGoesToTheFileOnceAndEndsTheRun) {
  for (std::uint32_t tiles : {3u, 0u}) {
    ShellFixture f;
    f.state.smoke = std::make_unique<SmokeTarget>();
    f.state.smoke->out = f.dir.path() / "report.json";
    ASSERT_TRUE(call(f, "ui_ready", {{"tiles", tiles}, {"tab", "float"}}).has_value());
    // The file is read after the exit is seen, so the report must be on disk before the run ends.
    // A count above zero gives code 0, none gives 3.
    EXPECT_EQ(f.windows.wait_exit(), tiles ? 0 : 3);
    auto text = ShellFixture::read_text(f.dir.path() / "report.json");
    auto report = Json::parse(text);
    EXPECT_EQ(report["tiles"], tiles);
    EXPECT_EQ(report["ok"], tiles > 0);
    EXPECT_EQ(report["tab"], "float");
    EXPECT_EQ(report["library"], (f.dir.path() / "library").string());
    EXPECT_TRUE(report["ms_to_ready"].is_number_unsigned());
    EXPECT_TRUE(text.starts_with("{\n  \"demo\": false,\n  \"library\": ")) << text;
    // A second report finds no file left to write.
    std::filesystem::remove(f.dir.path() / "report.json");
    ASSERT_TRUE(call(f, "ui_ready", {{"tiles", 1}, {"tab", "full"}}).has_value());
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "report.json"));
  }
}

TEST(AutostartSet, DemoRunTouchesNothing) {
  ShellFixture f(true);
  auto config = f.dir.path() / "config";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  auto got = call(f, "autostart_set", {{"on", true}});
  ::unsetenv("XDG_CONFIG_HOME");
  // The variable is cleared before this check, because a failing ASSERT leaves the test at once
  // and would hand the setting on to later tests.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (Json{{"demo", true}, {"on", true}}));
  EXPECT_FALSE(std::filesystem::exists(config));
}

TEST(AutostartSet, OnThenOffTwice) {
  ShellFixture f;
  auto config = f.dir.path() / "config";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(call(f, "autostart_set", {{"on", true}}).value_or(nullptr), (Json{{"demo", false}, {"on", true}}));
  EXPECT_TRUE(std::filesystem::exists(config / "autostart" / "ulvane.desktop"));
  EXPECT_EQ(call(f, "ui_state", Json::object()).value_or(nullptr)["autostart"], true);
  // The second pass switches off what is already off: having no file to remove is no error.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call(f, "autostart_set", {{"on", false}}).value_or(nullptr), (Json{{"demo", false}, {"on", false}}));
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(AppOpCommand, ReachesTheDispatcher) {
  ShellFixture f;
  // Operation names match by case, and an `idrel` of the wrong type gets the same text as a
  // missing one. `status` takes no notice of its args, so even a string there is answered.
  struct Case {
    Json args;
    std::string want_error;  // "" = answered
  } cases[] = {
      {{{"name", "nope"}}, "Unknown app command 'nope'."},
      {{{"name", "Status"}}, "Unknown app command 'Status'."},
      // Absent or null args reach the operation as an empty object.
      {{{"name", "brief"}}, "'idrel' is missing."},
      {{{"name", "brief"}, {"args", nullptr}}, "'idrel' is missing."},
      {{{"name", "brief"}, {"args", {{"idrel", 5}}}}, "'idrel' is missing."},
      {Json::object(), "invalid args `name` for command `ulvane`: command ulvane missing required key name"},
      {{{"name", 5}}, "invalid args `name` for command `ulvane`: invalid type: integer `5`, expected a string"},
      {{{"name", "status"}, {"args", "ignored"}}, ""},
  };
  for (const auto& c : cases) {
    auto got = call(f, "ulvane", c.args);
    EXPECT_EQ(error_of(got), c.want_error) << c.args.dump();
  }
  auto status = call(f, "ulvane", {{"name", "status"}});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["library"], (f.dir.path() / "library").string());
}

// A holder of the Library that takes connections on its pipe and never answers: every forwarded call
// waits on it until the holder goes away.
struct SilentHolder {
  explicit SilentHolder(const std::filesystem::path& library) {
    std::filesystem::create_directories(state_dir(library));
    // The lock belongs to this open file, and close-on-exec keeps a child program from holding it
    // on after `leave`. LOCK_NB makes a lock already taken fail the check instead of hanging the
    // test.
    lock_fd = ::open(lock_file(library).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
    auto sock = pipe_socket_path(library);
    std::filesystem::create_directories(sock.parent_path());
    std::filesystem::permissions(sock.parent_path(), std::filesystem::perms::owner_all);
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    EXPECT_EQ(::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing here calls accept: the kernel completes a connect while the queue has room, so a
    // caller can connect and send, then waits for a reply. A queue of 32 leaves room for the ten
    // calls of the test.
    EXPECT_EQ(::listen(listen_fd, 32), 0);
  }
  // Closing the listener resets the connections it never took.
  void leave() {
    // Swapping in -1 lets `leave` run twice, from the test and from the destructor, without
    // closing a descriptor number that may since belong to something else.
    if (listen_fd >= 0) ::close(std::exchange(listen_fd, -1));
    if (lock_fd >= 0) ::close(std::exchange(lock_fd, -1));
  }
  ~SilentHolder() { leave(); }
  int lock_fd = -1;
  int listen_fd = -1;
};

TEST(AppOpCommand, WaitingCallsHoldUpNoOtherCommand) {
  ShellFixture f;
  // Declared after the fixture so that it is destroyed first: if a check ends the test early, the
  // waiting calls are let go before the fixture is taken down.
  SilentHolder holder(f.dir.path() / "library");
  std::vector<std::future<CommandAnswer>> waiting;
  for (int i = 0; i < 10; ++i) {
    // The promise is shared with the callback because the answer comes long after this pass of the
    // loop has ended.
    auto p = std::make_shared<std::promise<CommandAnswer>>();
    waiting.push_back(p->get_future());
    command_router(f.shell, "ulvane", {{"name", "brief"}, {"args", {{"idrel", "alpha"}}}}, "main",
                   [p](CommandAnswer a) { p->set_value(std::move(a)); });
  }
  std::promise<CommandAnswer> state;
  auto state_answer = state.get_future();
  command_router(f.shell, "ui_state", Json::object(), "main", [&](CommandAnswer a) { state.set_value(std::move(a)); });
  // If `ui_state` had to queue behind the ten waiting calls, it could not answer before `leave`,
  // and this wait would run out.
  ASSERT_EQ(state_answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(state_answer.get().has_value());
  // The calls still wait on the holder, which never answers.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  holder.leave();
  // A released call may end in an answer or an error; the test asks just that it ends.
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace ulvane::app
