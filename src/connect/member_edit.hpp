// Minimal edits of one member in a JSON-with-comments text: set_member writes `parent.name` (a
// member of a top-level object member) and remove_member takes every `parent.name` out again, both
// by changing only the bytes of that member. New text follows the file's own line end and
// indentation unit. A member looked up by key is the last one with that key. Pure text functions.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "connect/jsonc_reader.hpp"

namespace ulvane::connect {

// What a connect writes: objects keep their pairs in the order given; no numbers, booleans or null.
struct OrderedJson {
  enum class Kind { object, array, string };
  Kind kind = Kind::string;
  std::vector<std::pair<std::string, OrderedJson>> pairs;
  std::vector<OrderedJson> elements;
  std::string text;

  static OrderedJson object(std::vector<std::pair<std::string, OrderedJson>> p);
  static OrderedJson array(std::vector<OrderedJson> e);
  static OrderedJson string(std::string s);
};

struct LayoutStyle {
  std::string indent_unit = "  ";
  std::string newline = "\n";
};

struct TextEdit {
  std::string text;
  std::size_t start = 0;
  std::size_t len = 0;
};

struct JsoncEditError {
  std::variant<JsoncError, std::string> error;  // Parse, or NotObject with its message

  bool is_parse() const { return error.index() == 0; }
  const JsoncError& parse() const { return std::get<0>(error); }
  const std::string& not_object() const { return std::get<1>(error); }
};

// The whole new text; the same bytes when the member already holds an equal value.
std::expected<std::string, JsoncEditError> set_member(std::string_view text, std::string_view parent_key,
                                                      std::string_view name, const OrderedJson& value);
// The new text without any `parent_key.name` member, or none when there was nothing to remove.
std::expected<std::optional<std::string>, JsoncError> remove_member(std::string_view text,
                                                                    std::string_view parent_key,
                                                                    std::string_view name);

std::string to_pretty_json(const OrderedJson& value, std::string_view indent, const LayoutStyle& style);
std::string to_compact_json(const OrderedJson& value);
Json ordered_to_value(const OrderedJson& value);
std::string quote_json(std::string_view text);

LayoutStyle layout_style(std::string_view text, const JsoncNode& root);
std::optional<std::string> line_indent(std::string_view text, std::size_t offset);
std::string line_lead(std::string_view text, std::size_t offset);
std::string member_indent(std::string_view text, const JsoncNode& object, std::string_view unit);
std::vector<TextEdit> insert_member(std::string_view text, const JsoncNode& object, std::string_view key,
                                    const OrderedJson& value, const LayoutStyle& style);
// Highest start first, equal starts in the order given.
std::string apply_edits(std::string_view text, std::vector<TextEdit> edits);

}  // namespace ulvane::connect
