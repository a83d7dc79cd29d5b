/*
 * Drives `app_command`, the single entry by which the app's pages run a named command with JSON
 * arguments, and checks what reaches the library and what comes back. A `RecordingLibrary` stands
 * behind the app: it notes each call as a `SentCall` and answers with `reply`, or with {"ok":
 * true} when a test sets none. Forwarded commands are tested from one table of cases, which a
 * second test holds against the program's own `forward_rows`. The remaining tests cover replies
 * and errors, the name table, the commands answered without the library, and use from many
 * threads.
 */
#include "appkit/app_command.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "appkit/forward_ops.hpp"
#include "appkit/recording_library.hpp"

namespace ulvane {
namespace {

using testing::RecordingLibrary;
using testing::SentCall;

// One command and its expected outcome. Either `sent` is set and `error` is empty, or `sent` is
// none and `error` holds the full text; `sends` and `fails` build the two forms.
struct Case {
  std::string name;
  Json args;
  // The one call made, or the error text with no call made.
  std::optional<SentCall> sent;
  // Compared whole, so a change to a message's wording in the program has to be made here too.
  std::string error;
};

// The two routes into the library, "tool" and "admin". The route is part of the comparison, so a
// command sent with the right arguments by the wrong route fails.
SentCall tool(std::string target, Json args) { return {"tool", std::move(target), std::move(args)}; }
SentCall admin(std::string target, Json args) { return {"admin", std::move(target), std::move(args)}; }
Case sends(std::string name, Json args, SentCall call) { return {std::move(name), std::move(args), std::move(call), {}}; }
Case fails(std::string name, Json args, std::string error) { return {std::move(name), std::move(args), std::nullopt, std::move(error)}; }

// Also the answer when the arguments aren't an object or `idrel` isn't a string: null, ["a"] and
// {"idrel": 5} all give this text. An empty string passes as present.
const std::string kNoIdrel = "'idrel' is missing.";

// The table behind the two forwarding tests, returned afresh on each call. A new forwarding row in
// the program needs at least one `sends` case here, as a command that appears only under `fails`
// doesn't count as covered. Where several required fields are missing, `idrel` is the one named:
// "save_file" with only `content` complains of `idrel`, not of `path`.
std::vector<Case> forwarding_cases() {
  // Used both as the input and as the expected arguments, which shows that commands such as
  // "files" add nothing of their own.
  const Json a{{"idrel", "a"}};
  // Tool commands reshape their input. "focus" sends `idrel` as `project`, replaces a blank `bot`
  // by "Ulvane app" but leaves " Cody " untrimmed, and passes `max_tokens` 0 while dropping -3,
  // 2.5 and "900". "search" drops an empty `idrel` but sends " ". "idrel_create" trims Unicode
  // spaces too, and leaves out a blank goal. Among the administration commands, "inbox" and "undo"
  // send just their named fields, "settings" sends an empty object whatever it is given, and
  // "set_settings" passes on its input in any shape, even an array.
  return {
      // Tools.
      sends("brief", a, tool("idrel_brief", {{"idrel", "a"}, {"max_tokens", 2400}})),
      sends("brief", {{"idrel", ""}}, tool("idrel_brief", {{"idrel", ""}, {"max_tokens", 2400}})),
      fails("brief", nullptr, kNoIdrel),
      fails("brief", Json::array({"a"}), kNoIdrel),
      fails("brief", {{"idrel", 5}}, kNoIdrel),
      sends("focus", {{"idrel", "a"}, {"intent", "fix"}},
            tool("idrel_focus", {{"project", "a"}, {"intent", "fix"}, {"bot", "Ulvane app"}})),
      sends("focus", {{"bot", "  \t"}, {"idrel", "a"}, {"intent", "fix"}},
            tool("idrel_focus", {{"project", "a"}, {"intent", "fix"}, {"bot", "Ulvane app"}})),
      sends("focus", {{"bot", " Cody "}, {"idrel", "a"}, {"intent", "fix"}, {"max_tokens", 0}},
            tool("idrel_focus", {{"project", "a"}, {"intent", "fix"}, {"bot", " Cody "}, {"max_tokens", 0}})),
      sends("focus", {{"idrel", "a"}, {"intent", "fix"}, {"max_tokens", -3}},
            tool("idrel_focus", {{"project", "a"}, {"intent", "fix"}, {"bot", "Ulvane app"}})),
      sends("focus", {{"idrel", "a"}, {"intent", "fix"}, {"max_tokens", 2.5}},
            tool("idrel_focus", {{"project", "a"}, {"intent", "fix"}, {"bot", "Ulvane app"}})),
      sends("focus", {{"idrel", "a"}, {"intent", "fix"}, {"max_tokens", "900"}},
            tool("idrel_focus", {{"project", "a"}, {"intent", "fix"}, {"bot", "Ulvane app"}})),
      fails("focus", {{"idrel", "a"}}, "'intent' is missing."),
      fails("recall", Json::object(), kNoIdrel),
      sends("recall", {{"idrel", "a"}, {"task", "t"}}, tool("idrel_recall", {{"idrel", "a"}, {"task", "t"}})),
      sends("search", {{"query", "q"}}, tool("idrel_search", {{"query", "q"}, {"limit", 30}})),
      sends("search", {{"query", "q"}, {"idrel", ""}}, tool("idrel_search", {{"query", "q"}, {"limit", 30}})),
      sends("search", {{"query", "q"}, {"idrel", " "}}, tool("idrel_search", {{"query", "q"}, {"limit", 30}, {"idrel", " "}})),
      fails("search", a, "'query' is missing."),
      sends("catch_up", a, tool("idrel_catch_up", {{"idrel", "a"}, {"for", "paste"}})),
      sends("history", a, tool("idrel_history", {{"idrel", "a"}, {"limit", 30}})),
      sends("tasks", a, tool("task_list", {{"idrel", "a"}, {"status", "all"}})),
      sends("read_file", {{"idrel", "a"}, {"path", "../x.md"}}, tool("idrel_read", {{"idrel", "a"}, {"path", "../x.md"}})),
      fails("read_file", a, "'path' is missing."),
      sends("task_add", {{"idrel", "a"}, {"title", "T"}}, tool("task_add", {{"idrel", "a"}, {"title", "T"}})),
      sends("task_add", {{"idrel", "a"}, {"title", "T"}, {"priority", ""}},
            tool("task_add", {{"idrel", "a"}, {"title", "T"}, {"priority", ""}})),
      sends("task_add", {{"idrel", "a"}, {"title", "T"}, {"priority", 2}}, tool("task_add", {{"idrel", "a"}, {"title", "T"}})),
      sends("task_complete", {{"idrel", "a"}, {"task_id", "T-1"}},
            tool("task_complete", {{"idrel", "a"}, {"task_id", "T-1"}, {"result", "Done (marked in the app)"}})),
      sends("task_complete", {{"idrel", "a"}, {"task_id", "T-1"}, {"result", 7}},
            tool("task_complete", {{"idrel", "a"}, {"task_id", "T-1"}, {"result", "Done (marked in the app)"}})),
      sends("task_complete", {{"idrel", "a"}, {"task_id", "T-1"}, {"result", ""}},
            tool("task_complete", {{"idrel", "a"}, {"task_id", "T-1"}, {"result", ""}})),
      fails("task_complete", {{"result", "r"}, {"idrel", "a"}}, "'task_id' is missing."),
      sends("idrel_create", {{"title", "  Home lab \n"}, {"goal", "  "}}, tool("idrel_create", {{"title", "Home lab"}})),
      sends("idrel_create", {{"title", "Home lab"}, {"goal", " Keep it up \u3000"}},
            tool("idrel_create", {{"title", "Home lab"}, {"goal", "Keep it up"}})),
      fails("idrel_create", {{"title", " \u00a0 "}}, "Give the Idrel a name first, for example the project's name."),
      fails("idrel_create", {{"goal", "g"}}, "'title' is missing."),
      // Administration commands.
      sends("files", a, admin("files", a)),
      sends("inbox", {{"idrel", "a"}, {"x", 1}}, admin("inbox", a)),
      sends("undo", {{"undo_id", "U-1"}}, admin("undo", {{"undo_id", "U-1"}})),
      fails("undo", a, "'undo_id' is missing."),
      sends("save_file", {{"idrel", "a"}, {"path", "brief.md"}, {"content", "x"}, {"base_hash", "h"}, {"extra", 1}},
            admin("save_file", {{"idrel", "a"}, {"path", "brief.md"}, {"content", "x"}, {"base_hash", "h"}})),
      fails("save_file", {{"idrel", "a"}, {"path", "brief.md"}, {"base_hash", "h"}}, "'content' is missing."),
      fails("save_file", {{"content", "x"}}, kNoIdrel),
      sends("rules_review", a, admin("rules_review", a)),
      sends("rules_review", {{"idrel", "a"}, {"approve", nullptr}, {"reject", {1, "r"}}},
            admin("rules_review", {{"idrel", "a"}, {"approve", nullptr}, {"reject", {1, "r"}}})),
      sends("styles", {{"x", 1}}, admin("styles", Json::object())),
      sends("settings", nullptr, admin("settings", Json::object())),
      sends("compress_settings", a, admin("compress_settings", Json::object())),
      sends("set_style", {{"style", "gold"}, {"idrel", "a"}}, admin("set_style", {{"style", "gold"}, {"idrel", "a"}})),
      sends("set_settings", Json::array({1, 2}), admin("set_settings", Json::array({1, 2}))),
      sends("set_compress_settings", "x", admin("set_compress_settings", "x")),
      sends("compress_expand", {{"idrel", "a"}, {"roll_id", "R-1"}, {"x", 1}},
            admin("compress_expand", {{"idrel", "a"}, {"roll_id", "R-1"}})),
      fails("compress_expand", a, "'roll_id' is missing."),
      fails("compress_run", "a", kNoIdrel),
      sends("compress_run", {{"idrel", "a"}, {"dry", false}, {"n", nullptr}},
            admin("compress_run", {{"idrel", "a"}, {"dry", false}, {"n", nullptr}})),
      sends("compress_preview", a, admin("compress_preview", a)),
      sends("compress_proposal", {{"idrel", "a"}, {"k", 1}}, admin("compress_proposal", {{"idrel", "a"}, {"k", 1}})),
      sends("compress_accept", {{"idrel", "a"}, {"id", "P"}}, admin("compress_accept", {{"idrel", "a"}, {"id", "P"}})),
      sends("compress_discard", a, admin("compress_discard", a)),
      sends("compress_rolls", a, admin("compress_rolls", a)),
      fails("compress_rolls", {{"idrel", 1}}, kNoIdrel),
      // Names: exact bytes only.
      fails("Brief", a, "Unknown app command 'Brief'."),
      fails("brief ", a, "Unknown app command 'brief '."),
      fails(" brief", a, "Unknown app command ' brief'."),
      fails("", a, "Unknown app command ''."),
      fails("idrel_brief", a, "Unknown app command 'idrel_brief'."),
      // Features not built yet.
      fails("backup_now", a, "Backups is coming soon. It isn't part of this version yet, and nothing was changed."),
      fails("link_folder", nullptr,
            "Linked folders, git and project files is coming soon. It isn't part of this version yet, and nothing was "
            "changed."),
      fails("import_project", "x", "Project imports is coming soon. It isn't part of this version yet, and nothing was changed."),
  };
}

// Each case checks the answer and the recorded calls together, so a command that reports an error
// after calling the library fails as well.
TEST(AppCommand, EachForwardingRowSendsItsExactArgumentsOrCallsNothing) {
  auto library = std::make_shared<RecordingLibrary>();
  auto app = testing::recorded_app(library);
  for (const Case& c : forwarding_cases()) {
    // Many cases share a command name, so the arguments are needed to tell which one failed.
    SCOPED_TRACE(c.name + " " + c.args.dump());
    // The app and library serve the whole table. Without this the calls of earlier cases would
    // still be in `sent()` and the comparison with a single call would fail.
    library->clear();
    AppAnswer answer = app_command(*app, c.name, c.args);
    if (c.sent) {
      // The message is built only when the check fails, which is when `error()` may be read; the
      // `dump()` in the other branch is likewise reached only when there is a value.
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, (Json{{"ok", true}}));
      // Comparing with a list of one also catches a command that calls the library twice.
      EXPECT_EQ(library->sent(), std::vector<SentCall>{*c.sent});
    } else {
      ASSERT_FALSE(answer) << answer->dump();
      EXPECT_EQ(answer.error(), c.error);
      EXPECT_TRUE(library->sent().empty());
    }
  }
}

// The table above reaches every forwarding row, and each row calls what its operation's name says.
TEST(AppCommand, EveryForwardingRowIsCovered) {
  // Names are gathered in a set, as a command with several cases should count once.
  std::set<std::string> covered;
  for (const Case& c : forwarding_cases()) {
    if (c.sent) covered.insert(c.name);
  }
  // A fixed count, to be raised together with the table when a forwarding row is added. It also
  // keeps the loop below from passing on an empty list.
  ASSERT_EQ(forward_rows().size(), 29u);
  for (const ForwardRow& row : forward_rows()) {
    // The operation's number is used as an index, so `app_op_rows` must stay in the order of the
    // enum; a row out of place would give another command's name here.
    const std::string name(app_op_rows()[static_cast<std::size_t>(row.op)].name);
    EXPECT_TRUE(covered.contains(name)) << name;
  }
}

// Each kind of outcome is tried through the app as a page would see it: a reply keeps its nesting,
// its fraction and its null, and an error arrives as plain text. "brief" and "tasks" go by the
// tool route, "compress_run", "settings" and "save_file" by the admin one, so both routes are held
// to this.
TEST(AppCommand, TheLibrarysReplyAndErrorComeBackUnchanged) {
  auto library = std::make_shared<RecordingLibrary>();
  auto app = testing::recorded_app(library);
  const Json reply{{"brief", "# A\n"}, {"nested", {{"list", {1, 2.5, nullptr}}}}};
  library->reply = [&](const SentCall&) -> Result<Json> { return reply; };
  EXPECT_EQ(app_command(*app, "brief", Json{{"idrel", "a"}}), reply);
  EXPECT_EQ(app_command(*app, "compress_run", Json{{"idrel", "a"}}), reply);

  library->reply = [](const SentCall&) -> Result<Json> { return fail(CoreError::not_found("Idrel 'a' not found.")); };
  EXPECT_EQ(app_command(*app, "tasks", Json{{"idrel", "a"}}), std::unexpected("Idrel 'a' not found."));
  EXPECT_EQ(app_command(*app, "settings", Json::object()), std::unexpected("Idrel 'a' not found."));

  // A conflict carries several fields, but the caller gets a single string: the text
  // `core_error_display` makes of it.
  const ConflictInfo conflict{"brief.md", "Goal", "# Goal\nnew\n", "abc123", ""};
  library->reply = [&](const SentCall&) -> Result<Json> { return fail(CoreError::make_conflict(conflict)); };
  EXPECT_EQ(app_command(*app, "save_file",
                        Json{{"idrel", "a"}, {"path", "brief.md"}, {"content", "x"}, {"base_hash", "old"}}),
            std::unexpected(core_error_display(CoreError::make_conflict(conflict))));
}

TEST(AppCommand, TheTableHoldsFiftyFiveDistinctNamesFoundExactly) {
  std::set<std::string_view> names;
  for (const AppOpRow& row : app_op_rows()) {
    names.insert(row.name);
    // Looking up each row by its own name also exposes a duplicate, since one name can lead to
    // only one operation.
    EXPECT_EQ(find_app_op(row.name), row.op) << row.name;
  }
  EXPECT_EQ(names.size(), 55u);
  EXPECT_EQ(find_app_op("STATUS"), std::nullopt);
  // The length is given so that the view holds all 7 bytes, "status" and a zero byte. Built from
  // the literal alone it would end at the zero and match the real command.
  EXPECT_EQ(find_app_op(std::string_view("status\0", 7)), std::nullopt);
}

// Both commands answer from the app itself, in whatever shape the arguments come. {"mode":
// "local"} is among them to show that a `mode` passed in doesn't colour the reported one, which
// stays "closed".
TEST(AppCommand, StatusAndActivityReadNoArguments) {
  auto library = std::make_shared<RecordingLibrary>();
  auto app = testing::recorded_app(library);
  for (const Json& args : {Json(nullptr), Json::array({1}), Json("x"), Json{{"mode", "local"}}}) {
    auto status = app_command(*app, "status", args);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["mode"], "closed");
    EXPECT_EQ((*status)["message"], "The library isn't open yet.");
    EXPECT_EQ((*status)["real_profile"], false);
    EXPECT_EQ(app_command(*app, "activity", args), (Json{{"events", Json::array()}}));
  }
  // Checked after all the shapes, so a library call made by either command for any of them would
  // show.
  EXPECT_TRUE(library->sent().empty());
}

TEST(AppCommand, TwoPingsNewestFirstAndBroadcast) {
  auto library = std::make_shared<RecordingLibrary>();
  AppCoreOptions options;
  options.library_calls = library;
  int tick = 0;
  // A clock that moves on one second at each reading. The first ping must get 1'800'000'000 and
  // the second 1'800'000'001, so the test also fails if starting the app or subscribing reads the
  // clock, or if one ping reads it twice. `tick` is captured by reference and is declared before
  // `app`, so it outlives it.
  options.now = [&] { return local_date_time(1'800'000'000 + tick++, 0); };
  auto app = start_app_core("/srv/lib", "/opt/ulvane/ulvane-mcp", std::nullopt, false, std::move(options));
  // Subscribed before the first ping, as a receiver gets only what is published after it was made.
  auto rx = subscribe_activity(*app);
  EXPECT_EQ(app_command(*app, "ping_orb", nullptr), (Json{{"ok", true}}));
  EXPECT_EQ(app_command(*app, "ping_orb", Json{{"x", 1}}), (Json{{"ok", true}}));
  auto activity = app_command(*app, "activity", Json::object());
  ASSERT_TRUE(activity);
  // Refers into `activity`, which has to stay alive and unchanged while `events` is in use.
  const Json& events = (*activity)["events"];
  ASSERT_EQ(events.size(), 2u);
  // Index 0 is the second ping, with the later time: the command lists the newest first. The whole
  // object is compared, so the {"x": 1} given to that ping must not turn up in it.
  EXPECT_EQ(events[0], (Json{{"at", rfc3339(local_date_time(1'800'000'001, 0))},
                             {"bot", "Ulvane app"},
                             {"detail", ""},
                             {"idrel", nullptr},
                             {"kind", "ping"},
                             {"remote", false},
                             {"tool", "ping_orb"}}));
  EXPECT_EQ(events[1]["at"], rfc3339(local_date_time(1'800'000'000, 0)));
  auto first = rx.try_receive();
  ASSERT_TRUE(std::holds_alternative<Json>(first));
  // The channel delivers in the order of publishing, so its first event is the older ping, last in
  // the list.
  EXPECT_EQ(std::get<Json>(first), events[1]);
}

TEST(AppCommand, ManyThreadsAtOnceEachGetTheirOwnAnswer) {
  auto library = std::make_shared<RecordingLibrary>();
  // Echoing the argument gives each call a reply of its own, so an answer handed to the wrong
  // thread shows up as a wrong number.
  library->reply = [](const SentCall& c) -> Result<Json> { return Json{{"echo", c.args["idrel"]}}; };
  auto app = testing::recorded_app(library);
  std::vector<std::thread> threads;
  // Sized before the threads start: each one writes only its own element, so no lock is needed and
  // nothing moves the vector's storage meanwhile.
  std::vector<AppAnswer> answers(16);
  for (int i = 0; i < 16; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { answers[i] = app_command(*app, "brief", Json{{"idrel", std::to_string(i)}}); });
  }
  // Joined before the answers are read, which would otherwise race with the writes; destroying a
  // thread that is still joinable would end the program.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(answers[i], (Json{{"echo", std::to_string(i)}}));
  // The order of the calls is up to the scheduler, so only their number is checked: none lost and
  // none made twice.
  EXPECT_EQ(library->sent().size(), 16u);
}

}  // namespace
}  // namespace ulvane
