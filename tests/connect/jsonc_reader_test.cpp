/*
 * Feeds short texts to the reader of JSON with comments and checks the value, or the message and
 * byte offset of a refusal. Edits elsewhere cut and insert text by these offsets, so the tests pin
 * them as exactly as the values. Comments and trailing commas are accepted; other departures from
 * JSON, such as single quotes, leading zeros or NaN, are refused.
 */
#include "connect/jsonc_reader.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace ulvane::connect {
namespace {

TEST(JsoncReader, TextsWithoutValue) {
  for (const std::string text : {"", " \t\r\n", "// only\n/* comments */", "\xEF\xBB\xBF"}) {
    auto doc = parse_jsonc(text);
    ASSERT_TRUE(doc) << text;
    // A text with no value is not an error: the parse succeeds and root is empty. Callers must
    // test root before they use it.
    EXPECT_FALSE(doc->root) << text;
    EXPECT_EQ(doc->bom, text == "\xEF\xBB\xBF");
  }
}

TEST(JsoncReader, AcceptedTexts) {
  // Each parses; the value is what a JSON reader gives for the same data.
  struct Case {
    std::string text;
    Json value;
  };
  // A repeated key keeps its last value. Whole numbers cover the range from the smallest signed to
  // the largest unsigned 64-bit value, and -0 becomes the integer 0.
  const Case cases[] = {
      {"{}", Json::object()},
      {"{}\n", Json::object()},
      {"[]", Json::array()},
      {"[1,]", Json::array({1})},
      {"{\"a\": 1,}", Json{{"a", 1}}},
      {"// c\n{\"a\" /* k */ : /* v */ [true, false, null] // end\n}", Json{{"a", {true, false, nullptr}}}},
      {"{\"a\": 1, \"a\": 2}", Json{{"a", 2}}},
      {"-0", Json(std::int64_t{0})},
      {"1e5", Json(1e5)},
      {"18446744073709551615", Json(std::uint64_t{18446744073709551615u})},
      {"-9223372036854775808", Json(std::int64_t{INT64_MIN})},
      {"\"\\u00e9\\ud83d\\ude00\\n\\/\"", Json("é😀\n/")},
      {"\"\x7f é\"", Json("\x7f é")},
      {"{\"x\": 1} // trailing comment without LF", Json{{"x", 1}}},
      {"\"a\" /**/", Json("a")},
  };
  for (const Case& c : cases) {
    auto doc = parse_jsonc(c.text);
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().display();
    ASSERT_TRUE(doc->root);
    // Comparing compact text avoids a mismatch between a signed and an unsigned holder of the same
    // whole number, so the number kinds are checked apart below.
    EXPECT_EQ(json_compact(node_to_value(*doc->root)), json_compact(c.value)) << c.text;
  }
  // A float stays a float and a whole number a whole number.
  EXPECT_TRUE(node_to_value(parse_jsonc("1.0")->root.value()).is_number_float());
  EXPECT_TRUE(node_to_value(parse_jsonc("1")->root.value()).is_number_unsigned());
}

TEST(JsoncReader, RefusalsWithLine) {
  struct Case {
    std::string text, display;
    std::size_t offset;
  };
  // The limit is 256 open levels. In deep_bad the bracket at offset 256 is the 257th, and that is
  // where the refusal points.
  const std::string deep_ok(256, '['), deep_bad(257, '[');
  // Offsets count bytes from 0, including a byte order mark and both bytes of a CRLF. In the CRLF
  // case the first line takes bytes 0 to 2 and the second 3 to 11, so "b" starts at 12 and the
  // stray 2 is at 16. A bad number is reported at the end of its text: 1e400, too large for a
  // double, gives 5.
  const Case cases[] = {
      {"/* open", "line 1: unclosed /* comment", 0},
      {"{\"a\":", "line 1: unexpected end of file", 5},
      {"{\"a\": }", "line 1: unexpected character '}'", 6},
      {"[,]", "line 1: unexpected character ','", 1},
      {"[1,,2]", "line 1: unexpected character ','", 3},
      {"{,}", "line 1: expected a key or '}'", 1},
      {"{'a': 1}", "line 1: expected a key or '}'", 1},
      {"[1 2]", "line 1: missing comma in array", 3},
      {"[1", "line 1: unclosed array", 2},
      {"{", "line 1: unclosed object", 1},
      {"{\"a\": 1 \"b\": 2}", "line 1: missing comma between members", 8},
      {"{\"a\" 1}", "line 1: expected ':' after key", 5},
      {"{\"a\"", "line 1: expected ':' after key", 4},
      {"\"ab", "line 1: unclosed string", 3},
      {"\"a\\", "line 1: unclosed string", 4},
      {"\"a\tb\"", "line 1: control character in string", 2},
      {"01", "line 1: bad number", 2},
      {"1.", "line 1: bad number", 2},
      {"-", "line 1: bad number", 1},
      {"1e", "line 1: bad number", 2},
      {"1-2", "line 1: bad number", 3},
      {"1e400", "line 1: bad number", 5},
      {"+1", "line 1: unexpected character '+'", 0},
      {".5", "line 1: unexpected character '.'", 0},
      {"NaN", "line 1: unexpected character 'N'", 0},
      {"True", "line 1: unexpected character 'T'", 0},
      {"\xC3\xA9", "line 1: unexpected character '\xC3\xA9'", 0},
      {"truex", "line 1: unexpected text after the end of the document", 4},
      {"{} {}", "line 1: unexpected text after the end of the document", 3},
      {"{}/", "line 1: unexpected text after the end of the document", 2},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "line 1: unexpected character '\xEF\xBB\xBF'", 3},
      {"{\r\n\"a\": 1,\r\n\"b\" 2}", "line 3: expected ':' after key", 16},
      {"{\n\n  \"a\": x}", "line 3: unexpected character 'x'", 10},
      {deep_bad, "line 1: nested too deeply", 256},
  };
  for (const Case& c : cases) {
    auto doc = parse_jsonc(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().display(), c.display) << c.text;
    EXPECT_EQ(doc.error().offset, c.offset) << c.text;
  }
  auto bad_string = parse_jsonc("\"a\\qb\"");
  ASSERT_FALSE(bad_string);
  EXPECT_TRUE(bad_string.error().message.starts_with("bad string: ")) << bad_string.error().message;
  // The string is six bytes long, so the offset points just past its closing quote and not at the
  // bad escape.
  EXPECT_EQ(bad_string.error().offset, 6u);
  // These are a high surrogate without its partner, a low one on its own, and an escape with two
  // of its four digits.
  for (const std::string lone : {"\"\\ud800\"", "\"\\udc00\"", "\"\\u12\""}) {
    auto r = parse_jsonc(lone);
    ASSERT_FALSE(r) << lone;
    EXPECT_TRUE(r.error().message.starts_with("bad string: ")) << lone;
  }
  // Once closed, 256 levels are accepted, so the limit itself is still allowed.
  EXPECT_TRUE(parse_jsonc(deep_ok + std::string(256, ']')));
}

TEST(JsoncReader, OffsetsAndCommas) {
  const std::string text = "\xEF\xBB\xBF{\"a\": 1 /* c */ , \"b\": \"x\"}";
  auto doc = parse_jsonc(text);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->bom);
  const JsoncNode& root = *doc->root;
  EXPECT_EQ(root.start, 3u);
  EXPECT_EQ(root.end, text.size());
  ASSERT_EQ(root.members.size(), 2u);
  EXPECT_EQ(root.members[0].key_start, 4u);
  // The mark takes bytes 0 to 2, the brace is at 3 and the key with its quotes at 4 to 6, which
  // puts the value 1 at 9. Ends are exclusive, hence 10.
  EXPECT_EQ(root.members[0].value.start, 9u);
  EXPECT_EQ(root.members[0].value.end, 10u);
  // The comma is found even behind a comment, so an edit can tell whether the member already has
  // one.
  EXPECT_EQ(root.members[0].comma, text.find(','));
  EXPECT_FALSE(root.members[1].comma);
  EXPECT_EQ(text.substr(root.members[1].value.start, root.members[1].value.end - root.members[1].value.start), "\"x\"");
  // The result points into the members of root, so it is valid only as long as doc is.
  EXPECT_EQ(last_member(root, "a"), &root.members[0]);
  EXPECT_EQ(last_member(root, "z"), nullptr);
}

TEST(JsoncReader, BytesMustBeUtf8) {
  auto r = parse_jsonc_bytes("{\"a\": \"\xC3\xA9\xFF\"}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "line 0: the file is not UTF-8 text");
  // Bytes 7 and 8 form a valid é; the stray byte after it is at 9.
  EXPECT_EQ(r.error().offset, 9u);
  // These bytes are a genuine U+FFFD in the file. A check that decoded with replacement and then
  // looked for that character would wrongly refuse it.
  auto ok = parse_jsonc_bytes("{\"a\": \"\xEF\xBF\xBD\"}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text, "{\"a\": \"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace ulvane::connect
