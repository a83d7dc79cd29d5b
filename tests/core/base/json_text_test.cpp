/*
 * Checks JSON in both directions: values written as compact or pretty text, and text from other
 * programs read into values or a stated error. The same UTF-8 rule runs through both, with bad
 * bytes becoming U+FFFD instead of failing the text. Further tests cover the nesting limit for
 * parsed text, the raw text of a single member, and the UTF-8 check and repair functions on their
 * own.
 */
#include "core/base/json_text.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace ulvane {

TEST(JsonText, CompactAndPrettyForms) {
  // The keys are given out of order on purpose: Json writes them sorted, while OrderedJson below
  // keeps the order of insertion. Empty arrays and objects stay on one line even in the pretty
  // form.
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
  // A sequence cut short is replaced as one unit, but each of the three surrogate bytes gets its
  // own replacement. The literals are split after \xff because a following b would be read as part
  // of the hex escape.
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
  // A whole double keeps its .0, so it reads back as a double and not as an integer. NaN and
  // infinity have no JSON form and become null.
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
  // One level over the limit; the 128 brackets further down are the deepest text accepted.
  std::string deep(129, '[');
  deep += std::string(129, ']');
  auto r = parse_json(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "JSON nested deeper than 128 levels");
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(parse_json(ok));
  // Brackets inside a string do not count as nesting, and the escaped quote must not end the
  // string early.
  EXPECT_TRUE(parse_json(R"({"s":"[[[[ not nesting \" ["})"));
  EXPECT_FALSE(parse_json("{\"a\":"));
}

TEST(JsonText, ReadingRuleForEveryPeer) {
  struct Case {
    std::string text;
    std::string value;  // the string value read, or the error text
    bool ok = true;
  } cases[] = {
      {R"("a\ud83d\ude00b")", "a\xF0\x9F\x98\x80" "b"},
      {R"("cut \udbff")", "cut \xEF\xBF\xBD"},
      {R"("\udbff\udbff\udc00")", "\xEF\xBF\xBD\xF4\x8F\xB0\x80"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\\udbff")", "\\udbff"},
      {R"("\udbff\n")", "\xEF\xBF\xBD\n"},
      {"\"bad \xC3 byte\"", "bad \xEF\xBF\xBD byte"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"{\"a\":\n  [1,,2]}", "not valid JSON at line 2, column 6", false},
      {"\"\xC3\xA9\xC3\xA9\" x", "not valid JSON at line 1, column 6", false},
      {R"({"a":)", "the JSON text ends before its value is complete", false},
      {R"("open)", "the JSON text ends before its value is complete", false},
      {" \n", "the text holds no JSON value", false},
      {"1e999", "a number in the JSON text is too large", false},
  };
  for (const Case& c : cases) {
    auto r = parse_json(c.text);
    if (c.ok) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->get<std::string>(), c.value) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.value) << c.text;
    }
  }
}

TEST(JsonText, MemberTextAsWritten) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  } cases[] = {
      {R"({"id":123456789012345678901234567890})", "123456789012345678901234567890"},
      {R"( { "x" : {"id":1}, "id" : -0 , "y":[1,{"id":2}]})", "-0"},
      {R"({"id":1,"id":2.50})", "2.50"},
      {R"({"\u0069d":7e3})", "7e3"},
      {R"({"id":"a,\"}"})", R"("a,\"}")"},
      {R"({"idx":1,"params":{"id":1}})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = json_member_text(c.text, "id");
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.id) << c.text;
  }

  // A value built deeper than any text could be still writes without recursion.
  Json v = Json::array();
  Json* cur = &v;
  for (int i = 0; i < 100000; ++i) {
    cur->push_back(Json::array());
    cur = &(*cur)[0];
  }
  // The outer array and the 100000 nested in it give 100001 pairs of brackets, so 200002
  // characters; with one element each there are no commas.
  EXPECT_EQ(json_compact(v).size(), 200002u);
  EXPECT_EQ(json_value_depth(v), 100001);
}

TEST(JsonText, Utf8Sanitizing) {
  EXPECT_TRUE(is_valid_utf8("héllo"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  // C0 can start no valid sequence, so it and the 80 after it are replaced separately.
  EXPECT_EQ(sanitize_utf8("a\xC0\x80z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

// Plain text is skipped 64 bytes, then eight, at a time: a bad byte or a sequence must be found
// wherever it falls against those steps, and the valid runs around it kept whole.
TEST(JsonText, Utf8SanitizingAcrossWordSteps) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The positions lie before, on and after multiples of 8 and 64. At 63, the two bytes of é fall
  // on either side of the 64-byte step.
  for (size_t at : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 63u, 64u, 65u, 127u, 128u, 200u}) {
    const std::string head(at, 'a'), tail = "tail of the text";
    SCOPED_TRACE(at);
    EXPECT_FALSE(is_valid_utf8(head + "\xFF" + tail));
    EXPECT_EQ(sanitize_utf8(head + "\xFF" + tail), head + fffd + tail);
    EXPECT_TRUE(is_valid_utf8(head + "\xC3\xA9" + tail));
    EXPECT_EQ(sanitize_utf8(head + "\xC3\xA9" + tail), head + "\xC3\xA9" + tail);
    // A sequence cut off by the end of the text.
    EXPECT_FALSE(is_valid_utf8(head + "\xE2\x82"));
    EXPECT_EQ(sanitize_utf8(head + "\xE2\x82"), head + fffd);
  }
  // Exactly one full step with nothing left over.
  EXPECT_EQ(sanitize_utf8(std::string(64, 'x')), std::string(64, 'x'));
  EXPECT_EQ(sanitize_utf8(""), "");
}

}  // namespace ulvane
