/*
 * Checks the JSON that search hits, ingest records and items, and compress settings are written
 * as, and the summing of counts found in JSON values. Most expected texts are compared whole, so
 * key order, nulls and spacing are part of what is fixed here. Key order differs between the
 * serializers: search hits and settings come out sorted by key, while the ingest record keeps an
 * order of its own.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/tools/serializers.hpp"

namespace ulvane {
namespace {

// JSON has no spelling for NaN or infinity, so such a score is written as null and the hit itself
// stays in the list.
TEST(Serializers, SearchHitsAsValues) {
  EXPECT_EQ(json_compact(search_hits_json({})), "[]");
  const std::vector<SearchHit> hits{
      {"web", "tasks.md", "", "web/tasks.md", "task", "ship \"it\"", 1.5},
      {"web", "idrel.md", "Goal", "web/idrel.md#Goal", "idrel", "g", std::nan("")},
      {"web", "log/2024-05.md", "", "web/log/2024-05.md", "log", "x", 0.1},
  };
  EXPECT_EQ(json_compact(search_hits_json(hits)),
            R"([{"idrel":"web","kind":"task","location":"web/tasks.md","path":"tasks.md","score":1.5,)"
            R"("section":"","snippet":"ship \"it\""},)"
            R"({"idrel":"web","kind":"idrel","location":"web/idrel.md#Goal","path":"idrel.md","score":null,)"
            R"("section":"Goal","snippet":"g"},)"
            R"({"idrel":"web","kind":"log","location":"web/log/2024-05.md","path":"log/2024-05.md","score":0.1,)"
            R"("section":"","snippet":"x"}])");
  const std::vector<SearchHit> inf{{"a", "p", "", "a/p", "other", "", std::numeric_limits<double>::infinity()}};
  EXPECT_TRUE(search_hits_json(inf)[0]["score"].is_null());
}

TEST(Serializers, IngestRecordTextInDeclaredOrder) {
  // An empty record still has both lists, so the two keys are there in every case tested.
  EXPECT_EQ(ingest_record_json({}), "{\n  \"chats\": [],\n  \"items\": []\n}");
  const Fingerprints record{{{"0123456789abcdef01234567", "2024-05-01T10:00:00+02:00", "Chat", "Claude Code"}},
                            {"0123456789abcdef", "fedcba9876543210"}};
  EXPECT_EQ(ingest_record_json(record),
            "{\n"
            "  \"chats\": [\n"
            "    {\n"
            "      \"hash\": \"0123456789abcdef01234567\",\n"
            "      \"at\": \"2024-05-01T10:00:00+02:00\",\n"
            "      \"title\": \"Chat\",\n"
            "      \"bot\": \"Claude Code\"\n"
            "    }\n"
            "  ],\n"
            "  \"items\": [\n"
            "    \"0123456789abcdef\",\n"
            "    \"fedcba9876543210\"\n"
            "  ]\n"
            "}");
}

// Items are written as arrays without keys, so a position carries the meaning. An absent detail
// must therefore stay as null: dropping it would move the values behind it forward.
TEST(Serializers, IngestItemArraysAndCounts) {
  const std::vector<IngestDecision> decisions{{"t", "d", "w"}};
  EXPECT_EQ(json_compact(ingest_decisions_json(decisions)), R"([["t","d","w"]])");
  const std::vector<IngestTask> tasks{{"a", std::nullopt, std::nullopt}, {"b", "detail", "p1"}};
  EXPECT_EQ(json_compact(ingest_tasks_json(tasks)), R"([["a",null,null],["b","detail","p1"]])");
  const std::vector<IngestWorkflow> workflows{{"w", {}}, {"v", {"s1", "s2"}}};
  EXPECT_EQ(json_compact(ingest_workflows_json(workflows)), R"([["w",[]],["v",["s1","s2"]]])");
  EXPECT_EQ(json_compact(ingest_workflows_json({})), "[]");
  EXPECT_EQ(json_compact(ingest_receipt_json({3, 0})), R"({"added":3,"already_there":0})");
}

TEST(Serializers, CompressSettingsInKeyOrder) {
  EXPECT_EQ(json_compact(compress_settings_json({30, 4000, false})),
            R"({"auto":false,"budget_tokens":4000,"older_than_days":30})");
  // A negative number of days is written as it stands, without clamping.
  EXPECT_EQ(json_compact(compress_settings_json({-1, 500, true})), R"({"auto":true,"budget_tokens":500,"older_than_days":-1})");
}

TEST(Serializers, SumCountsTakesOnlyNonNegativeIntegers) {
  const std::vector<Json> values{
      Json{{"count", 2}},  Json{{"count", -1}}, Json{{"count", 2.5}}, Json{{"count", "3"}},
      Json{{"count", nullptr}}, Json{{"kind", "email"}}, Json(7), Json::array({Json{{"count", 9}}}),
      *parse_json(R"({"count": 4})"),
  };
  // Only the 2 built in code and the 4 parsed from text count, giving 6. Negative, fractional,
  // text and null counts add nothing, nor do values without the key, a bare number, or the 9 that
  // sits inside an array.
  EXPECT_EQ(sum_counts(values), 6u);
  EXPECT_EQ(sum_counts({}), 0u);
}

}  // namespace
}  // namespace ulvane
