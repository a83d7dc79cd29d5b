/*
 * Checks that one entry can be put into or taken out of a JSON config by editing its text, so that
 * the user's comments, line breaks, indents and byte order mark survive. Most tests are tables of
 * input text and the exact text wanted, run through set() and remove(), which fix the section to
 * "mcpServers" and the member to "ulvane". Since whole strings are compared, a change of a single
 * space or comma fails a row. The last test pins the renderers whose layouts the edited text has
 * to match.
 */
#include "connect/member_edit.hpp"

#include <string>

#include <gtest/gtest.h>

namespace ulvane::connect {
namespace {

// Key order counts here: the expected texts list "command" before "args", so swapping the two
// would fail nearly every inserted-text row.
OrderedJson entry() {
  return OrderedJson::object({{"command", OrderedJson::string("X")},
                              {"args", OrderedJson::array({OrderedJson::string("a")})}});
}

// A failed edit is reported with its input and yields an empty string, so the caller's comparison
// fails too instead of reading a missing result.
std::string set(const std::string& text) {
  auto r = set_member(text, "mcpServers", "ulvane", entry());
  EXPECT_TRUE(r) << text;
  return r ? *r : std::string();
}

// The result has two layers: the outer one tells whether the edit worked, the inner one whether
// there was anything to remove. The marker text keeps "nothing to do" apart from an edit that
// returned text.
std::string remove(const std::string& text) {
  auto r = remove_member(text, "mcpServers", "ulvane");
  EXPECT_TRUE(r) << text;
  return r && *r ? **r : std::string("<nothing removed>");
}

// There is no line break after the last brace. Rows add "\n" where one is wanted: "{}" must stay
// without a final newline, while "" gains one.
const std::string kNew =
    "{\n  \"mcpServers\": {\n    \"ulvane\": {\n      \"command\": \"X\",\n      \"args\": [\n        \"a\"\n"
    "      ]\n    }\n  }\n}";
// The same member without the outer braces, starting at its own two-space indent, for rows where
// it follows an existing member.
const std::string kMember =
    "  \"mcpServers\": {\n    \"ulvane\": {\n      \"command\": \"X\",\n      \"args\": [\n        \"a\"\n"
    "      ]\n    }\n  }";

TEST(SetMember, Examples) {
  struct Case {
    std::string text, want;
  };
  // New text copies the layout it lands in: CRLF input gives CRLF output, a four-space file gets
  // steps of four, and a one-line object stays on one line. An existing trailing comma is reused,
  // not doubled, and a missing one goes right after the value, before any line comment. An entry
  // with equal content but another key order is left as it is. The empty "{ }" is the odd one: it
  // opens up over several lines even though its parent sits on one.
  const Case cases[] = {
      {"", kNew + "\n"},
      {" \n\t", kNew + "\n"},
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF" + kNew + "\n"},
      {"\r\n", "{\r\n  \"mcpServers\": {\r\n    \"ulvane\": {\r\n      \"command\": \"X\",\r\n      \"args\": [\r\n"
               "        \"a\"\r\n      ]\r\n    }\r\n  }\r\n}\r\n"},
      // Comments without a value are the user's: they stay, the document follows on the next line.
      {"// mine", "// mine\n" + kNew + "\n"},
      {"/* a */\n", "/* a */\n" + kNew + "\n"},
      {"{}", kNew},
      {"{}\n", kNew + "\n"},
      {"{\n  \"theme\": \"dark\"\n}\n", "{\n  \"theme\": \"dark\",\n" + kMember + "\n}\n"},
      {"{\n  \"theme\": \"dark\",\n}\n", "{\n  \"theme\": \"dark\",\n" + kMember + "\n}\n"},
      {"{\r\n    \"theme\": \"dark\"\r\n}\r\n",
       "{\r\n    \"theme\": \"dark\",\r\n    \"mcpServers\": {\r\n        \"ulvane\": {\r\n            \"command\": \"X\",\r\n"
       "            \"args\": [\r\n                \"a\"\r\n            ]\r\n        }\r\n    }\r\n}\r\n"},
      {"{\n  \"theme\": \"dark\" // mine\n}\n", "{\n  \"theme\": \"dark\", // mine\n" + kMember + "\n}\n"},
      {"{\"theme\": \"dark\"}", "{\"theme\": \"dark\", \"mcpServers\": {\"ulvane\": {\"command\": \"X\", \"args\": [\"a\"]}}}"},
      {"{\"theme\": \"dark\",}", "{\"theme\": \"dark\", \"mcpServers\": {\"ulvane\": {\"command\": \"X\", \"args\": [\"a\"]}}}"},
      {"{\"mcpServers\": {\"x\": {\"command\": \"y\"}}}",
       "{\"mcpServers\": {\"x\": {\"command\": \"y\"}, \"ulvane\": {\"command\": \"X\", \"args\": [\"a\"]}}}"},
      {"{\"mcpServers\": {\"ulvane\": {\"command\": \"old\"}}}",
       "{\"mcpServers\": {\"ulvane\": {\"command\": \"X\", \"args\": [\"a\"]}}}"},
      {"{\"mcpServers\": {\"ulvane\": {\"args\": [\"a\"], \"command\": \"X\"}}}",
       "{\"mcpServers\": {\"ulvane\": {\"args\": [\"a\"], \"command\": \"X\"}}}"},
      {"{\"mcpServers\": { }}",
       "{\"mcpServers\": {\n  \"ulvane\": {\n    \"command\": \"X\",\n    \"args\": [\n      \"a\"\n    ]\n  }\n}}"},
      // A stale entry spanning lines is replaced in place at its own indent.
      {"{\n\t\"mcpServers\": {\n\t\t\"ulvane\": {\"command\": \"old\"} // kept\n\t}\n}",
       "{\n\t\"mcpServers\": {\n\t\t\"ulvane\": {\n\t\t\t\"command\": \"X\",\n\t\t\t\"args\": [\n\t\t\t\t\"a\"\n\t\t\t]\n"
       "\t\t} // kept\n\t}\n}"},
  };
  for (const Case& c : cases) EXPECT_EQ(set(c.text), c.want) << c.text;
}

TEST(SetMember, CommentOnlyServersKeepsTheCommentLine) {
  // The new member goes in front of the comment line, which stays as it was.
  const std::string text = "{\n  \"mcpServers\": {\n    // none yet\n  }\n}";
  // No comma may follow the new member, because only a comment comes after it.
  const std::string got = set(text);
  EXPECT_EQ(got,
            "{\n  \"mcpServers\": {\n    \"ulvane\": {\n      \"command\": \"X\",\n      \"args\": [\n        \"a\"\n"
            "      ]\n    }\n    // none yet\n  }\n}");
}

TEST(SetMember, Refusals) {
  struct Case {
    std::string text, message;
  };
  // A null section is refused like an array, not treated as absent, so a value the user wrote is
  // never replaced by a new object.
  const Case cases[] = {
      {"{\"mcpServers\": []}", "\"mcpServers\" isn't a JSON object"},
      {"{\"mcpServers\": null}", "\"mcpServers\" isn't a JSON object"},
      {"[]", "the file's top level isn't a JSON object"},
      {"\"x\"", "the file's top level isn't a JSON object"},
      {"{", "line 1: unclosed object"},
  };
  for (const Case& c : cases) {
    auto r = set_member(c.text, "mcpServers", "ulvane", entry());
    // The assertion has to stop the test here, since the next line reads the error, which exists
    // only on failure.
    ASSERT_FALSE(r) << c.text;
    // An error is either a parse failure, shown with its line, or a finished message about
    // something that isn't an object. Only the kind that is_parse() reports is read.
    EXPECT_EQ(r.error().is_parse() ? r.error().parse().display() : r.error().not_object(), c.message);
  }
}

TEST(RemoveMember, Examples) {
  struct Case {
    std::string text, want;
  };
  // A removed member takes one comma along: its own if another member follows, otherwise the one
  // before it. With "ulvane" given twice around "a", both copies go and { "a": 2} is left,
  // including the space that stood before "a".
  const Case cases[] = {
      {"{\n  \"mcpServers\": {\n    \"ulvane\": {\"command\": \"X\"}\n  }\n}", "{\n  \"mcpServers\": {\n  }\n}"},
      {"{\"mcpServers\": {\"ulvane\": 1, \"a\": 2, \"ulvane\": 3}}", "{\"mcpServers\": { \"a\": 2}}"},
      {"{\"mcpServers\": {\"ulvane\": 1}}", "{\"mcpServers\": {}}"},
      // First, middle and last of three; a trailing comma of the last keeps the one before it.
      {"{\"mcpServers\": {\n  \"ulvane\": 1,\n  \"b\": 2,\n  \"c\": 3\n}}", "{\"mcpServers\": {\n  \"b\": 2,\n  \"c\": 3\n}}"},
      {"{\"mcpServers\": {\n  \"a\": 1,\n  \"ulvane\": 2,\n  \"c\": 3\n}}", "{\"mcpServers\": {\n  \"a\": 1,\n  \"c\": 3\n}}"},
      {"{\"mcpServers\": {\n  \"a\": 1,\n  \"b\": 2,\n  \"ulvane\": 3\n}}", "{\"mcpServers\": {\n  \"a\": 1,\n  \"b\": 2\n}}"},
      {"{\"mcpServers\": {\n  \"a\": 1,\n  \"ulvane\": 3,\n}}", "{\"mcpServers\": {\n  \"a\": 1,\n}}"},
      // Comments around the member stay; so do commas that are not its own.
      {"{\"mcpServers\": {\n  \"a\": 1, // about a\n  // the next one is ours\n  \"ulvane\": 3\n}}",
       "{\"mcpServers\": {\n  \"a\": 1 // about a\n  // the next one is ours\n}}"},
      {"{\"mcpServers\": {\n  \"a\": 1, // about a\n  \"ulvane\": 3 // ours\n}}",
       "{\"mcpServers\": {\n  \"a\": 1 // about a // ours\n}}"},
      // Joining what follows onto a line comment would hide it: the break stays.
      {"{\"mcpServers\": {\n  \"a\": 1, // about a\n  \"ulvane\": 3 }}", "{\"mcpServers\": {\n  \"a\": 1 // about a\n }}"},
      {"{\"mcpServers\": {\r\n  \"a\": 1,\r\n  \"ulvane\": 3\r\n}}", "{\"mcpServers\": {\r\n  \"a\": 1\r\n}}"},
      {"{\"mcpServers\": {\"a\": 1 /* x */, \"ulvane\": 2}}", "{\"mcpServers\": {\"a\": 1 /* x */}}"},
      {"{\"mcpServers\": {\"ulvane\": 2 /* x */ , \"a\": 1}}", "{\"mcpServers\": { \"a\": 1}}"},
      {"{}", "<nothing removed>"},
      {"", "<nothing removed>"},
      {"[]", "<nothing removed>"},
      {"{\"mcpServers\": []}", "<nothing removed>"},
      {"{\"mcpServers\": {\"x\": 1}}", "<nothing removed>"},
      // The last mcpServers decides; an entry in an earlier one is not touched.
      {"{\"mcpServers\": {\"ulvane\": 1}, \"mcpServers\": {\"x\": 1}}", "<nothing removed>"},
  };
  for (const Case& c : cases) EXPECT_EQ(remove(c.text), c.want) << c.text;
  // Malformed text has to be an error. Empty text or a top-level array, by contrast, counts as
  // having nothing to remove.
  auto bad = remove_member("{\"a\" 1}", "mcpServers", "ulvane");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "line 1: expected ':' after key");
}

TEST(Rendering, PrettyAndCompact) {
  // The path value holds a backslash, quotes and a line break, so each renderer has to escape all
  // three. The empty array and object must stay "[]" and "{}" even in the pretty layout.
  const OrderedJson v = OrderedJson::object({{"type", OrderedJson::string("stdio")},
                                             {"args", OrderedJson::array({})},
                                             {"env", OrderedJson::object({})},
                                             {"path", OrderedJson::string("C:\\x \"q\"\n")}});
  EXPECT_EQ(to_compact_json(v), "{\"type\": \"stdio\", \"args\": [], \"env\": {}, \"path\": \"C:\\\\x \\\"q\\\"\\n\"}");
  // The second argument is the indent of the line the value starts on. With one tab there and a
  // tab as the step, members sit at two tabs and the closing brace at one, while the opening brace
  // gets no indent because it follows text already on the line.
  EXPECT_EQ(to_pretty_json(v, "\t", LayoutStyle{"\t", "\r\n"}),
            "{\r\n\t\t\"type\": \"stdio\",\r\n\t\t\"args\": [],\r\n\t\t\"env\": {},\r\n\t\t\"path\": \"C:\\\\x \\\"q\\\"\\n\"\r\n\t}");
  // Converting to the plain value type gives up the written order: "type" went in first and comes
  // out last, as the keys are now sorted.
  EXPECT_EQ(json_compact(ordered_to_value(v)), "{\"args\":[],\"env\":{},\"path\":\"C:\\\\x \\\"q\\\"\\n\",\"type\":\"stdio\"}");
}

}  // namespace
}  // namespace ulvane::connect
