#include "core/base/json_text.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace ulvane {

TEST(JsonText, CompactAndPrettyForms) {
  Json v = {{"b", Json::array({1, 2})}, {"a", "x"}, {"c", Json::object()}, {"d", Json::array()}, {"e", nullptr}};
  EXPECT_EQ(json_compact(v), R"({"a":"x","b":[1,2],"c":{},"d":[],"e":null})");
  EXPECT_EQ(json_pretty(v), "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {},\n  \"d\": [],\n  \"e\": null\n}");
  OrderedJson o;
  o["z"] = 1;
  o["a"] = true;
  EXPECT_EQ(json_compact(o), R"({"z":1,"a":true})");
}

TEST(JsonText, StringEscapes) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"/ and \x7f", "\"/ and \x7f\""},
      {"é€😀\u2028", "\"é€😀\u2028\""},
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},        // truncated sequence: one replacement
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate: not UTF-8
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonText, Numbers) {
  struct Case { Json v; std::string out; };
  const Case cases[] = {
      {Json(1.0), "1.0"},
      {Json(0.1), "0.1"},
      {Json(-2.5), "-2.5"},
      {Json(1e20), "1e+20"},
      {Json(0.30000000000000004), "0.30000000000000004"},
      {Json(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Json(std::numeric_limits<double>::infinity()), "null"},
      {Json(-5), "-5"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_compact(c.v), c.out);
}

TEST(JsonText, ParseRefusesDeepNestingAndReportsErrors) {
  std::string deep(129, '[');
  deep += std::string(129, ']');
  auto r = parse_json(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "JSON nested deeper than 128 levels");
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(parse_json(ok));
  EXPECT_TRUE(parse_json(R"({"s":"[[[[ not nesting \" ["})"));
  EXPECT_FALSE(parse_json("{\"a\":"));

  // A value built deeper than any text could be still writes without recursion.
  Json v = Json::array();
  Json* cur = &v;
  for (int i = 0; i < 100000; ++i) {
    cur->push_back(Json::array());
    cur = &(*cur)[0];
  }
  EXPECT_EQ(json_compact(v).size(), 200002u);
  EXPECT_EQ(json_value_depth(v), 100001);
}

TEST(JsonText, Utf8Sanitizing) {
  EXPECT_TRUE(is_valid_utf8("héllo"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_EQ(sanitize_utf8("a\xC0\x80z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

}  // namespace ulvane
