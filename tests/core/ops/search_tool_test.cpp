// idrel_search through call_tool: filters, limits and errors.
#include <gtest/gtest.h>

#include "ops_library.hpp"

namespace ulvane::ops_test {
namespace {

// This test fills two Idrels with entries that share one word, then narrows the search by kind,
// Idrel and limit. It also covers a query that no single entry satisfies in full, one without any
// word, and the errors for a wrong kind or Idrel.
TEST(ListAndSearch, SearchFiltersLimitsAndErrors) {
  OpsLibrary lib;
  lib.ok("idrel_create", {{"title", "Site"}});
  lib.ok("idrel_create", {{"title", "Shop"}});
  for (int i = 0; i < 3; ++i) lib.ok("idrel_log", {{"idrel", "site"}, {"text", "zebra step " + std::to_string(i)}});
  lib.ok("idrel_write", {{"idrel", "shop"}, {"path", "workflows/z.md"}, {"content", "# Zebra\n## Steps\nzebra paint\n"}});

  const Json any = lib.ok("idrel_search", {{"query", " zebra "}});
  EXPECT_EQ(any["query"], " zebra ");
  EXPECT_EQ(any["count"], any["results"].size());
  EXPECT_GE(any["count"].get<int>(), 4);
  const Json wf = lib.ok("idrel_search", {{"query", "zebra"}, {"kind", " Workflow "}});
  // The count is asserted first, because the loop below would pass without checking anything if
  // there were no results.
  ASSERT_GE(wf["count"].get<int>(), 1);
  for (const auto& h : wf["results"]) EXPECT_EQ(h["kind"], "workflow");
  // The Idrel is given in other letter case, and limit 0 still returns one hit.
  const Json one = lib.ok("idrel_search", {{"query", "zebra"}, {"idrel", "SITE"}, {"limit", 0}});
  ASSERT_EQ(one["count"], 1);
  EXPECT_EQ(one["results"][0]["idrel"], "site");
  // No hit has every word: the any-word pass answers.
  EXPECT_GE(lib.ok("idrel_search", {{"query", "zebra unicorn"}})["count"].get<int>(), 1);
  EXPECT_EQ(lib.ok("idrel_search", {{"query", "!!!"}})["count"], 0);
  EXPECT_EQ(lib.err("idrel_search", {{"query", "x"}, {"kind", "notes"}}).message,
            "kind 'notes' is not any, workflow, decision, log or task.");
  EXPECT_EQ(lib.err("idrel_search", {{"query", "x"}, {"idrel", "nope"}, {"kind", "notes"}}).kind, ErrorKind::not_found);
}

}  // namespace
}  // namespace ulvane::ops_test
