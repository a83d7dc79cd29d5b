// The one JSON text writer and reader of the system.
// Writing: strings escape only '"', '\\' and control characters below U+0020 (\b \t \n \f \r by name,
// the others as \u00xx in lower-case hex); everything else is written as UTF-8, with invalid UTF-8
// replaced by U+FFFD. Integers in decimal; floats in the shortest form that reads back the same value,
// with ".0" when integral; non-finite numbers as null. Object members come in the value's own order:
// byte order of keys for nlohmann::json, declared order for nlohmann::ordered_json.
// Reading, one rule for every peer (MCP lines, the Library pipe, HTTP bodies, relay frames): nesting
// deeper than kMaxJsonDepth is refused before the parser sees the text; invalid UTF-8 and a lone
// surrogate escape (\ud800 without its pair, as a client sends for a text cut inside an emoji) read
// as U+FFFD, the same rule the writer applies, so such a message is read rather than lost.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ulvane {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr int kMaxJsonDepth = 128;

std::string json_compact(const Json& v);
std::string json_compact(const OrderedJson& v);
std::string json_pretty(const Json& v);
std::string json_pretty(const OrderedJson& v);

// Appends `s` as a quoted, escaped JSON string.
void append_json_string(std::string& out, std::string_view s);
// Appends a float in the shortest round-trip form ("1.0", "0.1", "1e+20"; null when not finite).
void append_json_float(std::string& out, double d);

// Replaces every invalid UTF-8 sequence with U+FFFD (one per maximal invalid subpart).
std::string sanitize_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

// Deepest nesting of arrays and objects in a JSON text (strings are skipped). Linear, no recursion.
int json_text_depth(std::string_view text);

// Parses one JSON value by the reading rule above. The error text says where the text broke, in
// our words ("not valid JSON at line 1, column 9", "the JSON text ends before its value is complete").
std::expected<Json, std::string> parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// The text of the last top-level member `key` of a JSON object text exactly as written (a number
// keeps its digits: 123456789012345678901234567890 and -0 stay as they are), or nothing when the
// text is not an object or has no such member. For a text that parse_json has read.
std::optional<std::string_view> json_member_text(std::string_view object_text, std::string_view key);
// Depth of an already built value (iterative), for values that did not come from text.
int json_value_depth(const Json& v);

}  // namespace ulvane
