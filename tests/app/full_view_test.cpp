/*
 * Drives the opening, showing, undocking and closing of the full view through short text scripts
 * and compares the outcome with written-down traces. A step calls one shell function, delivers a
 * window event or moves the fake clock; the recording window system collects the events sent, and
 * the step turns those and the answer into lines of text. Other tests read the recorded window
 * calls and the shared window state directly, for places, sizes and the joined side. Fake time
 * stands still unless a script says "wait", so fallbacks are checked to the millisecond; the last
 * test runs on real time instead.
 */
#include "app/full_view.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/window_events.hpp"
#include "fake_clock.hpp"
#include "shell_fixture.hpp"

namespace ulvane::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ShellFixture;

// A shell with the button shown at 100,100 on one 1920 x 1080 work area, scale 1, on a fake clock.
struct Rig {
  // The float frame is computed for the same spot where the button is placed. The two have to
  // agree: a move of main to a place the frame already holds is taken for an echo of the shell's
  // own placement.
  Rig() {
    f.windows.areas = {{0, 0, 1920, 1080}};
    f.windows.primary = MonitorRect{0, 0, 1920, 1080};
    f.windows.set_shown("main", true);
    f.windows.place("main", 100, 100);
    f.state.win.float_frame = float_layout_rect(100, 100, 1.0, 100, FloatLayout::closed(), {0, 0, 1920, 1080});
  }

  // Runs one step of a script and adds what it caused to `trace`: the events sent, then the answer.
  void step(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    // "-" marks a step without an answer. Null cannot serve for that, because "closing" on a
    // closed view answers null and the trace has to show it as "= null".
    Json answer = "-";
    if (verb == "open") {
      auto got = open_full_view(f.shell);
      // An error becomes a JSON string, so it stands in the trace with its quotes.
      answer = got ? *got : Json("error: " + got.error());
    } else if (verb == "pop_info") {
      // pop_info_json gets the window state itself and not the shell, so the lock is taken here,
      // around the read.
      std::lock_guard lk(f.state.win_mutex);
      answer = pop_info_json(f.state.win, "info");
    } else if (verb == "show") {
      std::uint64_t gen;
      in >> gen;
      answer = full_show(f.shell, gen);
    } else if (verb == "closing") {
      auto gen = begin_full_closing(f.shell);
      answer = gen ? Json(*gen) : Json(nullptr);
    } else if (verb == "close") {
      close_full_view(f.shell);
    } else if (verb == "wait") {
      int ms;
      in >> ms;
      // Fallbacks that fall due within this span send their events before the step reads the list
      // below, so they show up in the trace of this same step.
      clock.advance(std::chrono::milliseconds(ms));
    } else if (verb == "close-request") {
      answer = on_window_event(f.shell, "full", {WindowEvent::Kind::close_requested});
    } else if (verb == "move-full") {
      // 50,60 is not where the shell puts the full view in these scripts (8,256), so only the time
      // and the state decide whether the move undocks.
      on_window_event(f.shell, "full", {WindowEvent::Kind::moved, 50, 60});
    } else if (verb == "move-main") {
      std::int32_t x, y;
      in >> x >> y;
      // The window is moved before the event is delivered, so whoever asks for its position while
      // handling the event finds the same numbers as in the event.
      f.windows.place("main", x, y);
      on_window_event(f.shell, "main", {WindowEvent::Kind::moved, x, y});
    } else {
      ADD_FAILURE() << "unknown step " << line;
    }
    // The window system keeps one growing list, and seen_events marks how far earlier steps have
    // read it. Events come before the answer in the trace although the answer was already there;
    // "*" stands for an event without a target.
    auto events = f.windows.events();
    for (std::size_t i = seen_events; i < events.size(); ++i)
      trace.push_back(events[i].name + ">" + events[i].target.value_or("*") + " " + json_compact(events[i].payload));
    seen_events = events.size();
    if (answer != Json("-")) trace.push_back("= " + json_compact(answer));
  }
  void run(const std::vector<std::string>& script) {
    for (const auto& s : script) step(s);
  }
  // The log's texts without their times.
  std::vector<std::string> log_texts() {
    std::vector<std::string> out;
    std::istringstream in(f.log());
    // Keeps what follows the first "] " of a line, so the expected logs can be written without
    // times.
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
    return out;
  }
  // Takes win_mutex itself, as gen() does, so a test that already holds the lock reads the fields
  // directly instead.
  FullViewState state() {
    std::lock_guard lk(f.state.win_mutex);
    return f.state.win.full_state;
  }
  std::uint64_t gen() {
    std::lock_guard lk(f.state.win_mutex);
    return f.state.win.gen;
  }

  // Declared before the fixture, which is built with it: members are made in this order and
  // destroyed in reverse, so the clock is there for the fixture's whole life.
  FakeClock clock;
  ShellFixture f{false, std::nullopt, clock};
  std::vector<std::string> trace;
  std::size_t seen_events = 0;
};

// The pop info of the first opening beside the button at 100,100: joined below at 8,256, 1280 x 816,
// the button's centre 152 pixels from the full view's left edge.
const std::string kPrep1 = R"({"gen":1,"offset":152,"phase":"prep","side":"down","state":"opening"})";
const std::string kLinkOpen = R"(ulvane-link>main {"phase":"open","side":"down"})";
const std::string kLinkClose = R"(ulvane-link>main {"phase":"close","side":null})";

// Several cases stop one millisecond short of a limit and then cross it: 2999 + 1 for the page's
// answer, 1499 + 1 for its closing, 899 + 1 for the moves that follow a placement. The silent step
// and the line after it pin the limit from both sides; a move at exactly 900 ms already undocks.
TEST(FullView, StateTable) {
  struct Case {
    const char* name;
    // Where a new opening follows a close within 1.5 s, gen 1 has fallbacks due at 1500 ms and
    // 3000 ms. The new opening comes at 500 ms as gen 2, so the waits up to 1500 and 3100 pass
    // both without a line. The wait up to 4100 passes 3500, where gen 2's own fallback shows the
    // window.
    std::vector<std::string> script;
    // A step with neither event nor answer adds no line, so an ignored move or a fallback that
    // must stay quiet is checked by what is absent here.
    std::vector<std::string> trace;
    FullViewState state;
    // Goes up by one with an opening and stays as it is through a close. That is how a late call
    // is told from a current one: "show 1" after the second opening answers false and leaves the
    // state at opening.
    std::uint64_t gen;
    // "creating the window" stands once, before gen 1, even in the cases that open twice; the
    // second opening finds the window already made.
    std::vector<std::string> log;
  } cases[] = {
      {"first opening: made hidden, joined, no pop to a page still loading",
       {"open", "pop_info"},
       {kLinkOpen, "= " + kPrep1, R"(= {"gen":1,"offset":152,"phase":"info","side":"down","state":"opening"})"},
       FullViewState::opening, 1,
       {"full view: creating the window", "full view: pop-out Down (gen 1)"}},
      {"open while opening",
       {"open", "open"},
       {kLinkOpen, "= " + kPrep1, R"(= {"opening":true})"},
       FullViewState::opening, 1,
       {"full view: creating the window", "full view: pop-out Down (gen 1)"}},
      {"full_show with the current gen, then open while open",
       {"open", "show 1", "open"},
       {kLinkOpen, "= " + kPrep1, "= true", R"(= {"already":true})"},
       FullViewState::open, 1,
       {"full view: creating the window", "full view: pop-out Down (gen 1)"}},
      {"the page never calls full_show: shown after 3 s",
       {"open", "wait 2999", "wait 1"},
       {kLinkOpen, "= " + kPrep1, R"(ulvane-pop>full {"gen":1,"phase":"open-now"})"},
       FullViewState::open, 1,
       {"full view: creating the window", "full view: pop-out Down (gen 1)",
        "full view: the page did not answer in 3 s; showing it without the animation"}},
      {"full_closing, then full_close",
       {"open", "show 1", "closing", "close", "wait 5000"},
       {kLinkOpen, "= " + kPrep1, "= true", "= 1", kLinkClose},
       FullViewState::closed, 1,
       {"full view: creating the window", "full view: pop-out Down (gen 1)", "full view closed"}},
      {"full_closing and no full_close: closed 1.5 s later",
       {"open", "show 1", "closing", "wait 1499", "wait 1"},
       {kLinkOpen, "= " + kPrep1, "= true", "= 1", kLinkClose},
       FullViewState::closed, 1,
       {"full view: creating the window", "full view: pop-out Down (gen 1)",
        "full view: the page did not finish closing in 1.5 s; closing it now", "full view closed"}},
      {"closing and close while closed do nothing",
       {"closing", "close"},
       {"= null"},
       FullViewState::closed, 0,
       {}},
      {"second opening after a close reuses the window: prep at once, gen one higher",
       {"open", "show 1", "close", "open"},
       {kLinkOpen, "= " + kPrep1, "= true", kLinkClose, kLinkOpen,
        R"(ulvane-pop>full {"gen":2,"offset":152,"phase":"prep","side":"down","state":"opening"})",
        R"(= {"gen":2,"offset":152,"phase":"prep","side":"down","state":"opening"})"},
       FullViewState::opening, 2,
       {"full view: creating the window", "full view: pop-out Down (gen 1)", "full view closed",
        "full view: pop-out Down (gen 2)"}},
      {"full_show with the old gen after a new opening",
       {"open", "close", "open", "show 1"},
       {kLinkOpen, "= " + kPrep1, kLinkClose, kLinkOpen,
        R"(ulvane-pop>full {"gen":2,"offset":152,"phase":"prep","side":"down","state":"opening"})",
        R"(= {"gen":2,"offset":152,"phase":"prep","side":"down","state":"opening"})", "= false"},
       FullViewState::opening, 2,
       {"full view: creating the window", "full view: pop-out Down (gen 1)", "full view closed",
        "full view: pop-out Down (gen 2)"}},
      {"a close right after an opening, a new opening within 1.5 s: no older fallback undoes it",
       {"open", "closing", "wait 500", "open", "wait 1000", "wait 1600", "wait 1000"},
       {kLinkOpen, "= " + kPrep1, "= 1", kLinkOpen,
        R"(ulvane-pop>full {"gen":2,"offset":152,"phase":"prep","side":"down","state":"opening"})",
        R"(= {"gen":2,"offset":152,"phase":"prep","side":"down","state":"opening"})",
        R"(ulvane-pop>full {"gen":2,"phase":"open-now"})"},
       FullViewState::open, 2,
       {"full view: creating the window", "full view: pop-out Down (gen 1)", "full view: pop-out Down (gen 2)",
        "full view: the page did not answer in 3 s; showing it without the animation"}},
      {"close request: the window stays and its page is told to close",
       {"open", "show 1", "close-request", "wait 1500"},
       {kLinkOpen, "= " + kPrep1, "= true", R"(ulvane-pop>full {"gen":1,"phase":"close"})", "= true", kLinkClose},
       FullViewState::closed, 1,
       {"full view: creating the window", "full view: pop-out Down (gen 1)",
        "full view: the page did not finish closing in 1.5 s; closing it now", "full view closed"}},
      {"close request while closed: refused, nothing sent",
       {"close-request"},
       {"= true"},
       FullViewState::closed, 0,
       {}},
      {"moves within 900 ms of the placement do not undock; a later one undocks once",
       {"open", "show 1", "move-full", "wait 899", "move-full", "wait 1", "move-full", "move-full"},
       {kLinkOpen, "= " + kPrep1, "= true", R"(ulvane-link>main {"phase":"undock","side":null})",
        R"(ulvane-pop>full {"phase":"undock"})"},
       FullViewState::open, 1,
       {"full view: creating the window", "full view: pop-out Down (gen 1)", "full view undocked (moved)"}},
      {"a move while opening never undocks",
       {"open", "wait 1000", "move-full"},
       {kLinkOpen, "= " + kPrep1},
       FullViewState::opening, 1,
       {"full view: creating the window", "full view: pop-out Down (gen 1)"}},
      {"dragging the button while joined undocks",
       {"open", "move-main 300 200", "move-main 300 200"},
       {kLinkOpen, "= " + kPrep1, R"(ulvane-link>main {"phase":"undock","side":null})",
        R"(ulvane-pop>full {"phase":"undock"})"},
       FullViewState::opening, 1,
       {"full view: creating the window", "full view: pop-out Down (gen 1)", "full view undocked (moved)"}},
  };
  // A new Rig per case starts the gen from zero and carries no timer over from the case before.
  // EXPECT with the case's name lets the rest of the table run after a mismatch.
  for (const auto& c : cases) {
    Rig r;
    r.run(c.script);
    EXPECT_EQ(r.trace, c.trace) << c.name;
    EXPECT_EQ(r.state(), c.state) << c.name;
    EXPECT_EQ(r.gen(), c.gen) << c.name;
    EXPECT_EQ(r.log_texts(), c.log) << c.name;
  }
}

TEST(FullView, FirstOpeningPlacesBesideTheButtonAndJoinsIt) {
  Rig r;
  r.run({"open"});
  // To join, main grows from 128 to 156 high, so the full view starts at 100 + 156 = 256. Centred
  // under the button it would begin left of the screen, so it is held at the margin of 8. Its
  // height is what remains above the same margin: 1080 - 8 - 256 = 816.
  EXPECT_EQ(r.f.windows.calls(),
            (std::vector<std::string>{"size main 120x156", "position main 100,100", "create full Ulvane full view",
                                      "medallion full", "position full 8,256", "size full 1280x816"}));
  std::lock_guard lk(r.f.state.win_mutex);
  EXPECT_EQ(r.f.state.win.link_side, LinkSide::down);
  EXPECT_EQ(r.f.state.win.float_frame.layout, FloatLayout::linked(LinkSide::down));
  // Exact equality works because the opening takes no time on the fake clock. Until this moment a
  // move of the full view does not count as the user's.
  EXPECT_EQ(r.f.state.win.own_moves_until, r.clock.now() + 900ms);
}

TEST(FullView, ShowAndAlreadyBringTheWindowBack) {
  Rig r;
  r.run({"open", "show 1"});
  auto calls = r.f.windows.calls();
  // Only the last three calls are compared, as those of the opening itself come before them.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"show full", "unminimize full", "focus full"}));
  r.f.windows.clear_record();
  r.run({"open"});
  // Opening a view that is already open does not show or place it again; it is only brought to the
  // front.
  EXPECT_EQ(r.f.windows.calls(), (std::vector<std::string>{"unminimize full", "focus full"}));
  // Hidden behind the system's back: "already" and no window call.
  r.f.windows.set_shown("full", false);
  r.f.windows.clear_record();
  r.run({"open"});
  EXPECT_TRUE(r.f.windows.calls().empty());
}

// After the failure main has been told of no link, the state is closed again and no fallback is
// left on the clock. The gen is not taken back, so the retry gets 2 and nothing belonging to the
// failed attempt can match it.
TEST(FullView, FailedMakeUndoesTheOpening) {
  Rig r;
  r.f.windows.create_error = "cannot open the display";
  r.run({"open"});
  EXPECT_EQ(r.trace, std::vector<std::string>{R"(= "error: cannot open the display")"});
  EXPECT_EQ(r.state(), FullViewState::closed);
  EXPECT_EQ(r.gen(), 1u);
  EXPECT_EQ(r.clock.pending(), 0u);
  r.f.windows.create_error.reset();
  r.trace.clear();
  r.run({"open"});
  // Stops the test before the index below could read past the end. The lines are the link event
  // and the answer; none goes to "full", because the failed attempt left no window to reuse.
  ASSERT_EQ(r.trace.size(), 2u);
  EXPECT_EQ(r.trace[1], R"(= {"gen":2,"offset":152,"phase":"prep","side":"down","state":"opening"})");
}

// With the button hidden nothing is joined, so side and offset are null and main gets no link
// event. At scale 1.5 the wanted 1280 x 820 becomes 1920 x 1230, placed at 1920 + (2560 - 1920) /
// 2 = 2240 and 40 + (1400 - 1230) / 2 = 125. At scale 2 the wanted 2560 x 1640 does not fit, so it
// is cut to 1280 - 16 by 1000 - 16 and put at 8,8; the margin does not grow with the scale.
TEST(FullView, ButtonHiddenCentresUnjoined) {
  struct Case {
    // Without a primary area the expected 320,110 is the centre of a 1920 x 1040 screen. The Rig's
    // own 1080 high work area would give 130, so that list is not used in its place.
    std::optional<MonitorRect> primary;
    double scale;
    std::string position, size;
  } cases[] = {
      {std::nullopt, 1.0, "position full 320,110", "size full 1280x820"},
      {MonitorRect{0, 0, 1280, 1000}, 2.0, "position full 8,8", "size full 1264x984"},
      {MonitorRect{1920, 40, 2560, 1400}, 1.5, "position full 2240,125", "size full 1920x1230"},
  };
  for (const auto& c : cases) {
    Rig r;
    r.f.windows.primary = c.primary;
    r.f.windows.scale = c.scale;
    r.f.windows.set_shown("main", false);
    r.run({"open"});
    EXPECT_EQ(r.trace, std::vector<std::string>{R"(= {"gen":1,"offset":null,"phase":"prep","side":null,"state":"opening"})"});
    auto calls = r.f.windows.calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{c.position, c.size}));
    EXPECT_EQ(r.log_texts().back(), "full view: pop-out unjoined (gen 1)");
  }
}

// The offset is counted along the edge the two windows share: from the left for a view below, from
// the top for one at the side. Hence 160 - 8 = 152 in the first case and 310 - 8 = 302 in the
// second.
TEST(FullView, OffsetAlongTheJoinedEdge) {
  struct Case {
    std::int32_t x, y;
    MonitorRect area;
    std::string side;
    std::int64_t offset;
  } cases[] = {
      {100, 100, {0, 0, 1920, 1080}, "down", 152},
      // Too little room below and above on a low screen: beside it on the right, the full view's top
      // at 8, the button's centre at 310.
      {100, 250, {0, 0, 1920, 600}, "right", 302},
  };
  for (const auto& c : cases) {
    Rig r;
    r.f.windows.areas = {c.area};
    r.f.windows.primary = c.area;
    r.f.windows.place("main", c.x, c.y);
    // The Rig computed its frame for 100,100 on a 1080 high screen. It is made again so that the
    // frame, the placement and the area agree before the opening reads them.
    r.f.state.win.float_frame = float_layout_rect(c.x, c.y, 1.0, 100, FloatLayout::closed(), c.area);
    auto got = open_full_view(r.f.shell);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["side"], c.side);
    EXPECT_EQ((*got)["offset"], c.offset);
  }
}

// A joined main window is 28 pixels larger on the side of the full view, so with the extra strip
// above or to the left, its corner is not the button's corner. Moved to 300,200, a window joined
// upwards has its button at y 200 + 28 = 228. Joined downwards, the strip lies at the foot and
// both corners coincide.
TEST(FullView, MainDragStoresTheButtonOriginForSaving) {
  struct Case {
    FloatLayout layout;
    std::int32_t x, y;
    std::int32_t want_x, want_y;
  } cases[] = {
      {FloatLayout::linked(LinkSide::down), 300, 200, 300, 200},
      {FloatLayout::linked(LinkSide::up), 300, 200, 300, 228},
      {FloatLayout::linked(LinkSide::left), 300, 200, 328, 200},
  };
  for (const auto& c : cases) {
    Rig r;
    r.f.state.win.float_frame = float_layout_rect(100, 100, 1.0, 100, c.layout, {0, 0, 1920, 1080});
    r.f.state.win.link_side = c.layout.side;
    r.run({"move-main " + std::to_string(c.x) + " " + std::to_string(c.y)});
    EXPECT_EQ(r.f.state.win.ui.x, c.want_x);
    EXPECT_EQ(r.f.state.win.ui.y, c.want_y);
    EXPECT_TRUE(r.f.state.win.save_pending);
    // The frame follows the window's own corner, while ui holds the button's; the same move also
    // ends the join.
    EXPECT_EQ(r.f.state.win.float_frame.x, c.x);
    EXPECT_FALSE(r.f.state.win.link_side);
  }
  // The echo of the program's own placement changes nothing.
  Rig r;
  // float_frame already holds 100,100, so nothing is marked for saving and ui.x stays without a
  // value.
  r.run({"move-main 100 100"});
  EXPECT_FALSE(r.f.state.win.save_pending);
  EXPECT_FALSE(r.f.state.win.ui.x);
}

TEST(FullView, FallbackThreadsRunOnTheSteadyClock) {
  ShellFixture f;
  // Hidden, so that no link event to main mixes in and the fallback's event is the only one
  // expected.
  f.windows.set_shown("main", false);
  f.shell.timings = ShellTimings{}.scaled_down(100);
  ASSERT_TRUE(open_full_view(f.shell));
  // Naps of 10 ms, at most 500 of them: a fallback that does not come fails the test after about 5
  // s instead of hanging it.
  for (int i = 0; i < 500 && f.windows.events().empty(); ++i) std::this_thread::sleep_for(10ms);
  auto events = f.windows.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, (Json{{"phase", "open-now"}, {"gen", 1}}));
}

}  // namespace
}  // namespace ulvane::app
