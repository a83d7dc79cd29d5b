// The JSON-with-comments reader of AI tools' configuration files. It keeps the byte offset of every
// value and member so that an edit can change one member and leave every other byte where it stood.
// It reads exactly: an optional UTF-8 BOM, line and block comments, trailing commas, nesting at most
// 256 deep; anything else is refused with a message and its line, never guessed or repaired.
// Pure functions of the text; the document holds no reference to it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_text.hpp"

namespace ulvane::connect {

inline constexpr int kMaxJsoncDepth = 256;

struct JsoncMember;

struct JsoncNode {
  enum class Kind { scalar, object, array };
  Kind kind = Kind::scalar;
  Json scalar;                       // null, boolean, number or string; scalar only
  std::vector<JsoncMember> members;  // object only, text order, duplicates kept
  std::vector<JsoncNode> elements;   // array only
  std::size_t start = 0;             // the first character of the value
  std::size_t end = 0;               // just past its last character

  bool is_object() const { return kind == Kind::object; }
};

struct JsoncMember {
  std::optional<std::size_t> comma;  // the "," after the value, when one follows
  std::string key;
  JsoncNode value;
  std::size_t key_start = 0;  // the key's opening quote
};

struct JsoncDoc {
  std::optional<JsoncNode> root;  // none for a text of white space and comments only
  bool bom = false;
};

struct JsoncError {
  std::string message;
  std::size_t offset = 0;
  std::size_t line = 0;  // 1 + LF bytes before offset; 0 for a text that is not UTF-8

  // "line 3: missing comma between members"
  std::string display() const;
};

std::expected<JsoncDoc, JsoncError> parse_jsonc(std::string_view text);

struct JsoncText {
  std::string text;
  JsoncDoc doc;
};
// File bytes: refused with "the file is not UTF-8 text" (line 0) unless they are UTF-8.
std::expected<JsoncText, JsoncError> parse_jsonc_bytes(std::string_view bytes);

// The node as a plain JSON value; a later member with a repeated key replaces an earlier one.
Json node_to_value(const JsoncNode& node);

// The last member of an object node with that key (the one a JSON reader keeps), or none.
const JsoncMember* last_member(const JsoncNode& object, std::string_view key);

}  // namespace ulvane::connect
