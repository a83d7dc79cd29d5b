// idrel_brief and idrel_catch_up through call_tool on a copy of the fixture Library: the whole texts,
// reply members, budgets, audiences, failures and the bot's work sessions.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/base/text.hpp"
#include "core/ops/ops_library.hpp"

namespace ulvane::ops_test {
namespace {

// The fixture Library copied into a fresh real Library whose clock reads 2026-12-14 09:05 (+01:00).
class FixtureLibrary : public OpsLibrary {
 public:
  // The base class has built the root by the time this body runs, so the copy has a place to land.
  // Each test makes its own object, so sessions, counters and edited files never pass from one
  // test to the next.
  FixtureLibrary() {
    // The recursive option brings the nested folders. Without overwrite_existing a file already at
    // the same path would make the copy throw. A missing fixture folder throws too, so no test
    // runs on a half-filled Library.
    std::filesystem::copy(std::filesystem::path(ULVANE_FIXTURES) / "brief-library/projects", root() / "projects",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
};

// Lists the member names of a reply, each followed by a space, which is why the expected strings
// end in one. Comparing the whole list catches an added member as well as a lost one; an empty
// object gives an empty string.
std::string keys(const Json& reply) {
  std::string out;
  for (auto it = reply.begin(); it != reply.end(); ++it) out += it.key() + " ";
  return out;
}

// Pins the brief at the default budget and at 200 tokens, from the same files and clock, so the
// two texts show what a tighter budget costs. The Idrel is named by title first and by id later,
// and both must find it.
TEST(BriefTool, GoldenBriefs) {
  FixtureLibrary lib;
  const Json full = lib.ok("idrel_brief", {{"idrel", "Web Site"}});
  // The expected order of tasks holds a rule: p1 comes first and p3 last, while tasks without a
  // priority, such as T-003, mix with the p2 ones in id order. Ten of the twelve tasks are listed
  // and the note counts the other two. A superseded decision shows its successor in place of its
  // text.
  EXPECT_EQ(full["brief"].get<std::string>(),
      "# Brief: Web Site (site)\n"
      "> The public site of the shop: pages, images and the order form.\n"
      "\n"
      "## Goal\n"
      "Put the shop online with a fast, readable site that customers can order from.\n"
      "\n"
      "## Rules (follow these)\n"
      "- Never commit the payment keys.\n"
      "- Images go through the render workflow.\n"
      "- Keep every page under 200 KB.\n"
      "\n"
      "## Current state\n"
      "The home and product pages are live. The order form posts to a test endpoint; payments are not wired yet.\n"
      "\n"
      "## Next up\n"
      "- Wire the payment provider.\n"
      "- Add the delivery page.\n"
      "\n"
      "## Open tasks (12)\n"
      "- [ ] T-002 Wire the payment provider · p1 · claimed: claude-code until 2026-12-14 18:00\n"
      "  Use the sandbox keys first.\n"
      "  Keys live in the password manager, never in the repo.\n"
      "- [ ] T-006 Check the order form on phones · p1\n"
      "- [ ] T-009 Write the privacy notice · p1\n"
      "- [ ] T-003 Compress the hero images\n"
      "- [ ] T-004 Fix the footer links · p2\n"
      "- [ ] T-007 Translate the product pages\n"
      "- [ ] T-008 Set up the error page · p2\n"
      "- [ ] T-011 Cache the product images\n"
      "- [ ] T-001 Write the delivery page · p3\n"
      "- [ ] T-005 Add an about page · p3\n"
      "...and 2 more open tasks (call task_list for all)\n"
      "\n"
      "## Recent decisions\n"
      "- D-003 · 2026-10-09 · One image pipeline — Use one image pipeline for every picture on the site, so that sizes, formats and names stay the same everywhere and nobody has to remember …\n"
      "- D-004 · 2026-10-20 · Payments later (superseded by D-006)\n"
      "- D-005 · 2026-11-02 · Order form posts JSON — The order form posts JSON to /api/order.\n"
      "- D-006 · 2026-11-15 · Take payments now — Take card payments through the provider from December.\n"
      "- D-007 · 2026-12-01 · Fonts on our own host — Serve fonts ourselves.\n"
      "\n"
      "## Recent log\n"
      "- 2026-08-01 to 2026-08-31 · rolled up · 8 entries · Wrote the product texts. Photographed the products.\n"
      "- 2026-09-03 to 2026-09-18 · rolled up · 2 entries · - Ask about gift cards. - Check the shipping rates.\n"
      "- 2026-11-03 10:00 · claude-code · did · Built the product page template.\n"
      "- 2026-11-20 16:30 · cursor · did · Moved images to the render workflow.\n"
      "- 2026-11-28 09:15 · claude-code · note · The test endpoint is slow on Fridays.\n"
      "- 2026-12-01 11:00 · claude-code · did · Served the fonts from our own host.\n"
      "- 2026-12-10 14:45 · cursor · did · Checked the order form on a phone.\n"
      "\n"
      "## Workflows\n"
      "Alpha · render\n"
      "\n"
      "Inbox: 3 waiting · session_id: S-20261214090500-1\n"
      "At the end call idrel_handoff with a summary and next steps.\n");
  // Log lines are the first thing the fitter gives up, and they are all still here, so the budget
  // forced no cut. The two unlisted tasks are reported all the same, since the reader must know
  // that the list is not whole.
  EXPECT_EQ(json_compact(full["trimmed"]), "[\"2 more open tasks (call task_list for all)\"]");
  EXPECT_EQ(keys(full), "brief hints idrel inbox max_tokens ok session_id title tokens trimmed ");
  EXPECT_EQ(full["title"], "Web Site");
  EXPECT_EQ(full["inbox"], 3);
  EXPECT_EQ(full["max_tokens"], 1200);
  // The estimate is characters divided by four, rounded up: 5 characters make 2 tokens. It counts
  // characters and not bytes, which matters because the text holds multi-byte dots and ellipses.
  EXPECT_EQ(full["tokens"], (char_count(full["brief"].get<std::string>()) + 3) / 4);

  const Json small = lib.ok("idrel_brief", {{"idrel", "site"}, {"max_tokens", 200}});
  // Current state has 105 characters, so one halving leaves 52: 51 of text and the ellipsis. Next
  // up has 53, goes to 26 and then, being 40 or less, to the ellipsis alone. Goal comes later in
  // the order and stays whole, and the Rules are not shortened at all.
  EXPECT_EQ(small["brief"].get<std::string>(),
      "# Brief: Web Site (site)\n"
      "> The public site of the shop: pages, images and the order form.\n"
      "\n"
      "## Goal\n"
      "Put the shop online with a fast, readable site that customers can order from.\n"
      "\n"
      "## Rules (follow these)\n"
      "- Never commit the payment keys.\n"
      "- Images go through the render workflow.\n"
      "- Keep every page under 200 KB.\n"
      "\n"
      "## Current state\n"
      "The home and product pages are live. The order form…\n"
      "\n"
      "## Next up\n"
      "…\n"
      "\n"
      "## Open tasks (12)\n"
      "- [ ] T-002 Wire the payment provider · p1 · claimed: claude-code until 2026-12-14 18:00\n"
      "- [ ] T-006 Check the order form on phones · p1\n"
      "- [ ] T-009 Write the privacy notice · p1\n"
      "...and 9 more open tasks (call task_list for all)\n"
      "\n"
      "Inbox: 3 waiting · session_id: S-20261214090500-1\n"
      "At the end call idrel_handoff with a summary and next steps.\n");
  // The labels follow the order of the cuts, except that the task count comes last, because it is
  // known only when the fitting is done. Tasks stop at three here, 12 - 3 = 9 left out.
  EXPECT_EQ(json_compact(small["trimmed"]), "[\"old log lines\",\"older decisions\",\"task details\",\"workflow titles\",\"Next up (shortened)\",\"Current state (shortened)\",\"9 more open tasks (call task_list for all)\"]");
  // The same bot asks again for the same Idrel, so the second brief joins the open session, though
  // it named the Idrel by id this time.
  EXPECT_EQ(small["session_id"], "S-20261214090500-1");
}

// Pins the primer for pasting into a chat. The pack template at its end is long and fixed, so at
// 200 tokens nearly all the room goes to it, and the sections before it shrink to the title, the
// description, the Rules and two bare ellipses.
TEST(CatchUpTool, GoldenPastePrimer) {
  FixtureLibrary lib;
  // The audience is trimmed and lower-cased before it is compared, so this odd spelling still
  // means paste.
  const Json r = lib.ok("idrel_catch_up", {{"idrel", "site"}, {"for", " PASTE "}, {"max_tokens", 200}});
  EXPECT_EQ(r["primer"].get<std::string>(),
      "# Catch-up: Web Site (from Ulvane, 2026-12-14)\n"
      "What this is: The public site of the shop: pages, images and the order form.\n"
      "Rules: Never commit the payment keys. · Images go through the render workflow. · Keep every page under 200 KB.\n"
      "Where things stand: …\n"
      "Next up: …\n"
      "Keep me updated: when we finish, reply with an Ulvane pack so I can file it:\n"
      "Summarize this whole conversation for my project memory (Ulvane). Reply with only this block:\n"
      "### ULVANE PACK\n"
      "Idrel: <project name>\n"
      "State: <3-6 sentences on where things stand>\n"
      "Decisions:\n"
      "- <decision> | why: <reason>\n"
      "Tasks:\n"
      "- [ ] <next action>\n"
      "Workflows:\n"
      "- <name>: <steps, one line each>\n"
      "Log:\n"
      "- <what happened, one line each>\n"
      "Questions:\n"
      "- <open question>\n"
      "Leave out passwords, API keys and personal details.\n");
  // Decisions appear twice because they go in two steps: first all but the newest, and later that
  // one too. The description is next in line after Where things stand, and was not needed.
  EXPECT_EQ(json_compact(r["trimmed"]), "[\"older decisions\",\"lower-priority tasks\",\"key places\",\"workflow titles\",\"decisions\",\"Next up (shortened)\",\"Where things stand (shortened)\"]");
  // The first call of the session: it carries the first-call brief.
  EXPECT_EQ(keys(r), "first_call_brief hints idrel max_tokens ok primer tokens trimmed ");
  // The catch-up shows no log, whatever the budget.
  EXPECT_EQ(lib.ok("idrel_catch_up", {{"idrel", "site"}, {"max_tokens", 4000}})["primer"].get<std::string>().find("did"),
            std::string::npos);
}

// Both tools hold max_tokens between 200 and 4000 and report the value they used. They differ only
// in the default, 1200 for the brief and 1500 for the catch-up.
TEST(BriefTools, BudgetsAndAudiences) {
  FixtureLibrary lib;
  struct Case {
    Json max_tokens;
    std::uint64_t brief, catch_up;
  };
  // A null stands for leaving the argument out, which is not the same as 0: 0 is raised to 200.
  // The values 201 and 4001 sit just past the two limits, so an off-by-one in the clamp shows.
  const std::vector<Case> cases = {
      {nullptr, 1200, 1500}, {0, 200, 200}, {150, 200, 200}, {201, 201, 201}, {4001, 4000, 4000}, {5000, 4000, 4000},
  };
  for (const Case& c : cases) {
    Json args = {{"idrel", "site"}};
    if (!c.max_tokens.is_null()) args["max_tokens"] = c.max_tokens;
    EXPECT_EQ(lib.ok("idrel_brief", args)["max_tokens"], c.brief) << c.max_tokens;
    EXPECT_EQ(lib.ok("idrel_catch_up", args)["max_tokens"], c.catch_up) << c.max_tokens;
  }
  // Taken without the for argument, this primer is the reference: an empty, blank or differently
  // cased value must give exactly the same text.
  const std::string bot = lib.ok("idrel_catch_up", {{"idrel", "site"}})["primer"];
  for (const char* f : {"", "  ", "Bot"}) {
    EXPECT_EQ(lib.ok("idrel_catch_up", {{"idrel", "site"}, {"for", f}})["primer"], bot) << f;
  }
  // The message quotes the trimmed, lower-cased value, so the caller sees what was compared.
  const CoreError chat = lib.err("idrel_catch_up", {{"idrel", "site"}, {"for", " Chat "}});
  EXPECT_EQ(chat.kind, ErrorKind::invalid);
  EXPECT_EQ(chat.message, "for must be bot or paste, not 'chat'.");
}

TEST(BriefTools, Failures) {
  FixtureLibrary lib;
  for (const char* tool : {"idrel_brief", "idrel_catch_up"}) {
    const CoreError unknown = lib.err(tool, {{"idrel", "nope"}});
    EXPECT_EQ(unknown.kind, ErrorKind::not_found);
    EXPECT_EQ(unknown.message, "No Idrel named 'nope'. Call idrel_list to see Idrels, or idrel_create to make one.");
  }
  // This board has no Done section. Both tools must refuse it with the reason, and not treat the
  // tasks as an empty list.
  lib.put("projects/site/tasks.md", "## Open\n- [ ] T-001 a\n");
  for (const char* tool : {"idrel_brief", "idrel_catch_up"}) {
    const CoreError board = lib.err(tool, {{"idrel", "site"}});
    EXPECT_EQ(board.kind, ErrorKind::invalid);
    EXPECT_EQ(board.message, "tasks.md must have '## Open' and '## Done' sections.");
  }
  // Four calls have failed by now, two of them briefs. A session is recorded only for a brief that
  // succeeds, so the map must still be empty.
  EXPECT_TRUE(lib.engine().brief_sessions.empty());
}

// A session belongs to one bot and one Idrel. Its id joins the clock at opening with a counter,
// and later briefs by the same pair get the first id back.
TEST(BriefTools, Sessions) {
  FixtureLibrary lib;
  lib.put("projects/other/idrel.md", "---\ntitle: Other\n---\n# Other\n");
  const std::string first = lib.ok("idrel_brief", {{"idrel", "site"}}, "Claude Code")["session_id"];
  EXPECT_EQ(first, "S-20261214090500-1");
  // Ninety seconds move the clock from 09:05:00 to 09:06:30. The next id must still show the old
  // time, while the sessions opened after it carry 090630.
  lib.advance(90);
  EXPECT_EQ(lib.ok("idrel_brief", {{"idrel", "site"}}, "Claude Code")["session_id"], first);
  EXPECT_EQ(lib.ok("idrel_brief", {{"idrel", "site"}}, "claude code")["session_id"], first);  // one slug
  // The number is 2 and not 4, since the two reused sessions before it took no number.
  EXPECT_EQ(lib.ok("idrel_brief", {{"idrel", "other"}}, "Claude Code")["session_id"], "S-20261214090630-2");
  EXPECT_EQ(lib.ok("idrel_brief", {{"idrel", "site"}}, "Cursor")["session_id"], "S-20261214090630-3");
  EXPECT_EQ(lib.engine().session_counter, 3u);
  lib.ok("idrel_catch_up", {{"idrel", "site"}}, "Zed");  // the primer opens no session
  EXPECT_EQ(lib.engine().brief_sessions.size(), 3u);

  // A failing focus search opens no session and moves no counter.
  ASSERT_TRUE(lib.engine().index->database().exec("DROP TABLE chunks"));
  // Gemini has no session yet, so a brief that opened one before the search ran would raise the
  // counter to 4.
  EXPECT_FALSE(lib.call("idrel_brief", {{"idrel", "site"}, {"focus", "payment"}}, "Gemini"));
  EXPECT_EQ(lib.engine().session_counter, 3u);
  // A blank focus runs no search, so the same broken index does not matter.
  EXPECT_TRUE(lib.call("idrel_brief", {{"idrel", "site"}, {"focus", "  "}}, "Gemini"));

  FixtureLibrary fresh;  // a new Engine counts from 1 again
  EXPECT_EQ(fresh.ok("idrel_brief", {{"idrel", "site"}})["session_id"], "S-20261214090500-1");
}

TEST(BriefTools, FocusHitsFromTheIndex) {
  FixtureLibrary lib;
  // The fixture files were copied straight to disk, so the index is built from them before
  // anything is searched.
  ASSERT_TRUE(lib.engine().index->rebuild_index(lib.root()));
  const std::string brief = lib.ok("idrel_brief", {{"idrel", "site"}, {"focus", "sandbox"}})["brief"];
  // The word stands in a detail line of T-002, so the hit comes from tasks.md. What follows the #
  // is left open; the leading newline makes sure that the heading starts a line.
  EXPECT_NE(brief.find("\n## Focus: sandbox\n- tasks.md#"), std::string::npos) << brief;
  const std::string none = lib.ok("idrel_brief", {{"idrel", "site"}, {"focus", "zzzqqq"}})["brief"];
  // A search without hits leaves out the whole section, heading included.
  EXPECT_EQ(none.find("## Focus"), std::string::npos);
}

}  // namespace
}  // namespace ulvane::ops_test
