// idrel_list and idrel_search through call_tool.
#include <gtest/gtest.h>

#include "ops_library.hpp"

namespace ulvane::ops_test {
namespace {

// These tests cover listing and searching through call_tool on small Libraries built in each test.
// The listing tests mix one project made by idrel_create with hand-written files that lack fields
// or are malformed, then compare ids, order and whole entries. The search test fills two Idrels
// through the tools and checks filters, limits, the looser second pass and the order in which bad
// arguments are reported.
TEST(ListAndSearch, ListFiltersAndFallbacks) {
  OpsLibrary lib;
  lib.ok("idrel_create", {{"title", "b"}, {"goal", "Second"}});
  lib.put("projects/A/idrel.md", "---\ntitle:\nstatus: paused\nbots: [claude-code, , cursor]\n---\n# A\n");
  lib.put("projects/A/tasks.md", "## Open\n- [ ] T-001 x\n- [x] T-002 y\nplain\n- [ ] T-003 z\n## Done\n");
  // With its front matter unclosed, this project is reported with default values, and the open
  // task written on the next line is not counted: open_tasks is 0.
  lib.put("projects/a/idrel.md", "---\nid: a\nbroken\n");
  lib.put("projects/a/tasks.md", "## Open\n- [ ] T-001 x\n");
  lib.put("projects/c/idrel.md", "---\nstatus: archived\n---\n");
  // A folder without idrel.md is no Idrel, so nofile is missing even from the list for status all.
  lib.put("projects/nofile/readme.md", "x\n");

  auto ids = [&](Json args) {
    std::vector<std::string> out;
    const Json reply = lib.ok("idrel_list", std::move(args));
    for (const auto& e : reply["idrels"]) out.push_back(e["id"]);
    return out;
  };
  // Without a status the filter is active, which drops A (paused) and c (archived). For b the
  // status comes from idrel_create, for a from the fallback.
  EXPECT_EQ(ids(Json::object()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids({{"status", "ALL"}}), (std::vector<std::string>{"A", "a", "b", "c"}));
  EXPECT_EQ(ids({{"status", "Archived"}}), (std::vector<std::string>{"c"}));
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

// Two characters, "> ", are removed from the first matching line and nothing else is trimmed, so
// ">  Build the site " keeps one leading and one trailing blank.
TEST(ListAndSearch, OneLineKeepsItsBlanks) {
  OpsLibrary lib;
  lib.put("projects/s/idrel.md", "---\ntitle: S\n---\n>Build\n>  Build the site \n> later\n");
  EXPECT_EQ(lib.ok("idrel_list", Json::object())["idrels"][0]["one_line"], " Build the site ");
}

TEST(ListAndSearch, SearchFiltersLimitsAndErrors) {
  OpsLibrary lib;
  lib.ok("idrel_create", {{"title", "Site"}});
  lib.ok("idrel_create", {{"title", "Shop"}});
  // Three log entries in site and one workflow in shop share the word zebra, so the Idrel filter,
  // the kind filter and the limit each have something to leave out.
  for (int i = 0; i < 3; ++i) lib.ok("idrel_log", {{"idrel", "site"}, {"text", "zebra step " + std::to_string(i)}});
  lib.ok("idrel_write", {{"idrel", "shop"}, {"path", "workflows/z.md"}, {"content", "# Zebra\n## Steps\nzebra paint\n"}});

  const Json any = lib.ok("idrel_search", {{"query", " zebra "}});
  // The query is echoed with its blanks, as typed, although they do not hinder the match.
  EXPECT_EQ(any["query"], " zebra ");
  EXPECT_EQ(any["count"], any["results"].size());
  // This is a lower bound: the four writes must be found, but z.md holds the word in both its
  // title and a section, so it may give more than one hit.
  EXPECT_GE(any["count"].get<int>(), 4);
  const Json wf = lib.ok("idrel_search", {{"query", "zebra"}, {"kind", " Workflow "}});
  ASSERT_GE(wf["count"].get<int>(), 1);
  for (const auto& h : wf["results"]) EXPECT_EQ(h["kind"], "workflow");
  // A limit of 0 is raised to 1. Three entries in site match, so the single result comes from the
  // limit, not from a lack of hits.
  const Json one = lib.ok("idrel_search", {{"query", "zebra"}, {"idrel", "SITE"}, {"limit", 0}});
  ASSERT_EQ(one["count"], 1);
  EXPECT_EQ(one["results"][0]["idrel"], "site");
  // No hit has every word: the any-word pass answers.
  EXPECT_GE(lib.ok("idrel_search", {{"query", "zebra unicorn"}})["count"].get<int>(), 1);
  // A query with no letters or digits gives an empty result, not an error.
  EXPECT_EQ(lib.ok("idrel_search", {{"query", "!!!"}})["count"], 0);
  EXPECT_EQ(lib.err("idrel_search", {{"query", "x"}, {"kind", "notes"}}).message,
            "kind 'notes' is not any, workflow, decision, log or task.");
  // Both the Idrel and the kind are wrong here. Getting not_found proves that the Idrel is looked
  // up before the kind is checked.
  EXPECT_EQ(lib.err("idrel_search", {{"query", "x"}, {"idrel", "nope"}, {"kind", "notes"}}).kind, ErrorKind::not_found);
}

}  // namespace
}  // namespace ulvane::ops_test
