// idrel_list through call_tool: filters, fallbacks and the one-line summary.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ops_library.hpp"

namespace ulvane::ops_test {
namespace {

// These tests check how idrel_list filters by status, what it reports when fields are missing or
// broken, and how it picks the one-line summary; one more follows a title edited from outside the
// Library. Projects are mostly written as raw files with put, because idrel_create would not
// produce the damaged ones. The first test needs a case-sensitive file system, since A and a must
// be two folders.
TEST(ListAndSearch, ListFiltersAndFallbacks) {
  OpsLibrary lib;
  lib.ok("idrel_create", {{"title", "b"}, {"goal", "Second"}});
  // The empty title must fall back to the id A, and the blank entry between the commas must vanish
  // from bots.
  lib.put("projects/A/idrel.md", "---\ntitle:\nstatus: paused\nbots: [claude-code, , cursor]\n---\n# A\n");
  // Two tasks count as open, T-001 and T-003; the ticked one and the plain line do not.
  lib.put("projects/A/tasks.md", "## Open\n- [ ] T-001 x\n- [x] T-002 y\nplain\n- [ ] T-003 z\n## Done\n");
  // This front matter has no closing line and holds a line without a colon. The project is still
  // listed, with status active and its id as title, but with open_tasks 0 although its tasks.md
  // has an open task.
  lib.put("projects/a/idrel.md", "---\nid: a\nbroken\n");
  lib.put("projects/a/tasks.md", "## Open\n- [ ] T-001 x\n");
  lib.put("projects/c/idrel.md", "---\nstatus: archived\n---\n");
  lib.put("projects/nofile/readme.md", "x\n");

  // The ids are kept in reply order, so the comparisons below also fix the sorting: upper-case A
  // comes before lower-case a.
  auto ids = [&](Json args) {
    std::vector<std::string> out;
    const Json reply = lib.ok("idrel_list", std::move(args));
    for (const auto& e : reply["idrels"]) out.push_back(e["id"]);
    return out;
  };
  EXPECT_EQ(ids(Json::object()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids({{"status", "ALL"}}), (std::vector<std::string>{"A", "a", "b", "c"}));
  EXPECT_EQ(ids({{"status", "Archived"}}), (std::vector<std::string>{"c"}));
  // Letter case is ignored in a status but blanks are not trimmed, and an empty string is an
  // error, not the default filter.
  for (const char* bad : {" active", ""}) {
    EXPECT_EQ(lib.err("idrel_list", {{"status", bad}}).message, "status must be active, archived or all.");
  }
  const Json all = lib.ok("idrel_list", {{"status", "all"}});
  EXPECT_EQ(all["count"], 4);
  EXPECT_EQ(json_compact(all["idrels"][0]),
            "{\"bots\":[\"claude-code\",\"cursor\"],\"id\":\"A\",\"one_line\":\"\",\"open_tasks\":2,"
            "\"status\":\"paused\",\"title\":\"A\",\"updated\":\"\"}");
  EXPECT_EQ(json_compact(all["idrels"][1]),
            "{\"bots\":[],\"id\":\"a\",\"one_line\":\"\",\"open_tasks\":0,\"status\":\"active\",\"title\":\"a\","
            "\"updated\":\"\"}");
  EXPECT_EQ(all["idrels"][2]["one_line"], "Second");
  EXPECT_EQ(all["idrels"][2]["bots"], Json::array({"claude-code"}));
  EXPECT_EQ(all["idrels"][2]["updated"], "2026-12-14T09:05+01:00");
}

// A title changed through another name of the same file, outside the Library: the very next call
// by the new title finds the Idrel, the old title no longer does, whenever the link was made.
TEST(ListAndSearch, TitleEditedThroughAHardLinkIsSeenByTheNextCall) {
  OpsLibrary lib;
  testing_support::TempDir outside;
  lib.put("projects/alpha/idrel.md", "---\ntitle: Old Name\n---\n# Alpha\n");
  lib.put("projects/beta/idrel.md", "---\ntitle: Beta Name\n---\n# Beta\n");
  // A hard link is a second name for the same file and cannot cross file systems, so both
  // temporary folders must be on the same one.
  std::filesystem::create_hard_link(lib.root() / "projects/alpha/idrel.md", outside / "alpha.md");
  // Looking up both old titles first gives the Library a chance to remember them, so a stale
  // answer would show up later.
  ASSERT_TRUE(lib.call("idrel_brief", {{"idrel", "Old Name"}}));
  ASSERT_TRUE(lib.call("idrel_brief", {{"idrel", "Beta Name"}}));
  // beta's link is made only after the Library has read its idrel.md.
  std::filesystem::create_hard_link(lib.root() / "projects/beta/idrel.md", outside / "beta.md");
  ASSERT_TRUE(lib.call("idrel_brief", {{"idrel", "Beta Name"}}));
  struct Case {
    const char* link;
    const char* id;
    const char* old_title;
    const char* new_title;
  } cases[] = {{"alpha.md", "alpha", "Old Name", "New Name"}, {"beta.md", "beta", "Beta Name", "Renamed Beta"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The edit must change the shared file in place. If the link were replaced by a new file, the
    // Library's own name would still show the old title.
    outside.write(c.link, fmt::format("---\ntitle: {}\n---\n# {}\n", c.new_title, c.id));
    const Json brief = lib.ok("idrel_brief", {{"idrel", c.new_title}});
    EXPECT_TRUE(brief["brief"].get<std::string>().starts_with(fmt::format("# Brief: {} ({})\n", c.new_title, c.id)))
        << brief["brief"];
    EXPECT_EQ(lib.err("idrel_brief", {{"idrel", c.old_title}}).message,
              fmt::format("No Idrel named '{}'. Call idrel_list to see Idrels, or idrel_create to make one.", c.old_title));
  }
}

// The summary is the first line that starts with "> ". The line ">Build" lacks the blank and is
// passed over, "> later" comes too late, and just the two marker characters are cut, so the other
// blanks stay.
TEST(ListAndSearch, OneLineKeepsItsBlanks) {
  OpsLibrary lib;
  lib.put("projects/s/idrel.md", "---\ntitle: S\n---\n>Build\n>  Build the site \n> later\n");
  EXPECT_EQ(lib.ok("idrel_list", Json::object())["idrels"][0]["one_line"], " Build the site ");
}

}  // namespace
}  // namespace ulvane::ops_test
