/*
 * Turns JSON with comments into a tree of nodes that carry byte offsets. Parser walks the text
 * once with a single position: document() handles the BOM and the one root value, and value()
 * hands over to object(), array(), string() or number(), which call back into value() for nested
 * content. A step that fails notes its message and offset through fail() and returns false, each
 * caller passes that on, and document() makes the error from it. parse_jsonc_bytes puts a UTF-8
 * check in front. node_to_value and last_member read the finished tree and agree that the last of
 * several equal keys counts.
 */
#include "connect/jsonc_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "core/base/text.hpp"

namespace ulvane::connect {

namespace {

struct Failure {
  std::string message;
  std::size_t offset;
};

// Set when the walk stops; the walk then unwinds without building anything more.
class Parser {
 public:
  // The view is borrowed, so the text must outlive the parser. Position and depth are not reset,
  // so a parser serves for one document() call.
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<JsoncDoc, JsoncError> document() {
    JsoncDoc doc;
    if (s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF") {
      doc.bom = true;
      // Offsets count the BOM: with one, the root of "{}" starts at 3, not 0.
      pos_ = 3;
    }
    if (!skip_blanks()) return error();
    // Nothing but blanks and comments is a valid document without a root, which set_member relies
    // on to fill an empty file.
    if (pos_ == s_.size()) return doc;
    JsoncNode root;
    if (!value(root)) return error();
    if (!skip_blanks()) return error();
    if (pos_ != s_.size()) {
      fail("unexpected text after the end of the document", pos_);
      return error();
    }
    doc.root = std::move(root);
    return doc;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  Failure failure_;

  // Returns false so that a step can record the failure and leave in one statement. Callers stop
  // at the first false, so no later failure overwrites this one.
  bool fail(std::string message, std::size_t offset) {
    failure_ = {std::move(message), offset};
    return false;
  }

  std::unexpected<JsoncError> error() const {
    // The offset can lie past the end: for a text of three bytes that ends in a backslash inside a
    // string, string() reports 4. It is clamped for the line count only.
    const std::size_t upto = std::min(failure_.offset, s_.size());
    const auto lf = std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(upto), '\n');
    return std::unexpected(JsoncError{failure_.message, failure_.offset, static_cast<std::size_t>(lf) + 1});
  }

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  bool skip_blanks() {
    for (;;) {
      while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
      // A "/" that opens no comment is left in place, and the caller refuses it as an unexpected
      // character. The loop runs again after a comment because blanks and comments can alternate.
      if (s_.size() - pos_ < 2 || s_[pos_] != '/') return true;
      if (s_[pos_ + 1] == '/') {
        // Stops at the LF, which the next pass takes as white space; a comment on the last line
        // may end with the text instead.
        const std::size_t lf = s_.find('\n', pos_ + 2);
        pos_ = lf == std::string_view::npos ? s_.size() : lf;
      } else if (s_[pos_ + 1] == '*') {
        const std::size_t close = s_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) return fail("unclosed /* comment", pos_);
        pos_ = close + 2;
      } else {
        return true;
      }
    }
  }

  bool value(JsoncNode& out) {
    if (!skip_blanks()) return false;
    if (pos_ == s_.size()) return fail("unexpected end of file", pos_);
    const char c = s_[pos_];
    if (c == '{') return object(out);
    if (c == '[') return array(out);
    if (c == '"') {
      std::string decoded;
      out.start = pos_;
      if (!string(decoded)) return false;
      out.kind = JsoncNode::Kind::scalar;
      out.scalar = std::move(decoded);
      out.end = pos_;
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(out);
    static constexpr std::pair<std::string_view, int> kLiterals[] = {{"true", 1}, {"false", 0}, {"null", -1}};
    for (const auto& [word, v] : kLiterals) {
      // Only the prefix is compared. In "[trueish]" this yields true, and array() then refuses the
      // "i" with a missing comma.
      if (s_.substr(pos_).starts_with(word)) {
        out.kind = JsoncNode::Kind::scalar;
        out.scalar = v < 0 ? Json(nullptr) : Json(v == 1);
        out.start = pos_;
        pos_ += word.size();
        out.end = pos_;
        return true;
      }
    }
    // Decodes the whole character, so that the message doesn't quote half of a multi-byte one.
    const Utf8Char ch = decode_utf8(s_, pos_);
    return fail(fmt::format("unexpected character '{}'", s_.substr(pos_, ch.size)), pos_);
  }

  // Counts objects and arrays together and so bounds the recursion, here and in functions that
  // later walk the tree. The closing bracket takes the level back; after a failure the count no
  // longer matters.
  bool enter(std::size_t at) {
    if (++depth_ > kMaxJsoncDepth) return fail("nested too deeply", at);
    return true;
  }

  bool array(JsoncNode& out) {
    out.kind = JsoncNode::Kind::array;
    out.start = pos_;
    if (!enter(pos_)) return false;
    ++pos_;
    bool after_element = false;
    for (;;) {
      if (!skip_blanks()) return false;
      if (pos_ == s_.size()) return fail("unclosed array", pos_);
      const char c = s_[pos_];
      if (c == ']') {
        ++pos_;
        --depth_;
        out.end = pos_;
        return true;
      }
      // A comma is taken only right after an element. "[1,]" passes, while in "[,]" and "[1,,2]"
      // the stray comma reaches value() and is refused.
      if (c == ',' && after_element) {
        ++pos_;
        after_element = false;
        continue;
      }
      if (after_element) return fail("missing comma in array", pos_);
      JsoncNode element;
      if (!value(element)) return false;
      out.elements.push_back(std::move(element));
      after_element = true;
    }
  }

  bool object(JsoncNode& out) {
    out.kind = JsoncNode::Kind::object;
    out.start = pos_;
    if (!enter(pos_)) return false;
    ++pos_;
    for (;;) {
      if (!skip_blanks()) return false;
      if (pos_ == s_.size()) return fail("unclosed object", pos_);
      const char c = s_[pos_];
      if (c == '}') {
        ++pos_;
        --depth_;
        out.end = pos_;
        return true;
      }
      if (c != '"') return fail("expected a key or '}'", pos_);
      // The previous member's comma is demanded only once another key turns up, so the last member
      // may have one or not.
      if (!out.members.empty() && !out.members.back().comma) return fail("missing comma between members", pos_);
      JsoncMember m;
      m.key_start = pos_;
      if (!string(m.key)) return false;
      if (!skip_blanks()) return false;
      if (pos_ == s_.size() || s_[pos_] != ':') return fail("expected ':' after key", pos_);
      ++pos_;
      if (!value(m.value)) return false;
      if (!skip_blanks()) return false;
      // The comma's offset is kept because edits need it: a removal takes it along, and an
      // insertion goes behind it.
      if (pos_ < s_.size() && s_[pos_] == ',') m.comma = pos_++;
      out.members.push_back(std::move(m));
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The four hex digits at `at`, or -1.
  long hex4(std::string_view body, std::size_t at) const {
    // Fewer than four bytes left inside the string counts as bad digits, so the closing quote is
    // never read as one.
    if (at + 4 > body.size()) return -1;
    long v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const int d = hex_digit(body[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // Decodes the escapes of a string body that the scan accepted; the error text or empty.
  std::string decode(std::string_view body, std::string& out) const {
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size();) {
      const std::size_t plain = body.find('\\', i);
      if (plain == std::string_view::npos) {
        out.append(body.substr(i));
        break;
      }
      out.append(body.substr(i, plain - i));
      const char e = body[plain + 1];  // the scan saw a byte after every backslash
      i = plain + 2;
      switch (e) {
        case '"': out.push_back('"'); continue;
        case '\\': out.push_back('\\'); continue;
        case '/': out.push_back('/'); continue;
        case 'b': out.push_back('\b'); continue;
        case 'f': out.push_back('\f'); continue;
        case 'n': out.push_back('\n'); continue;
        case 'r': out.push_back('\r'); continue;
        case 't': out.push_back('\t'); continue;
        case 'u': break;
        default:
          // Only a printable ASCII byte is quoted in the message; a lone byte of a longer UTF-8
          // character would make the message itself invalid.
          if (static_cast<unsigned char>(e) < 0x21 || static_cast<unsigned char>(e) > 0x7E) return "invalid escape";
          return fmt::format("invalid escape '\\{}'", e);
      }
      long cp = hex4(body, i);
      if (cp < 0) return "'\\u' must be followed by 4 hex digits";
      i += 4;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return "a low surrogate without a high surrogate before it";
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        const long low = i + 1 < body.size() && body[i] == '\\' && body[i + 1] == 'u' ? hex4(body, i + 2) : -1;
        if (low < 0xDC00 || low > 0xDFFF) return "a high surrogate must be followed by a low surrogate";
        i += 6;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      append_utf8(out, static_cast<char32_t>(cp));
    }
    return {};
  }

  // Expects pos_ on the opening quote and leaves it past the closing one. The first pass just
  // looks for the end; decode() runs only if a backslash was seen, other strings are copied as
  // they stand.
  bool string(std::string& out) {
    const std::size_t open = pos_;
    std::size_t i = pos_ + 1;
    bool escaped = false;
    for (;; ++i) {
      if (i >= s_.size()) return fail("unclosed string", i);
      const auto b = static_cast<unsigned char>(s_[i]);
      if (b == '\\') {
        escaped = true;
        // Steps over the escaped byte, so that \" doesn't close the string. Whether the escape is
        // valid is decode()'s business.
        ++i;
        if (i >= s_.size()) return fail("unclosed string", i + 1);
        continue;
      }
      if (b == '"') break;
      // Raw line breaks fall under this too, so a string left open is often reported at the end of
      // its own line.
      if (b < 0x20) return fail("control character in string", i);
    }
    pos_ = i + 1;
    const std::string_view body = s_.substr(open + 1, i - open - 1);
    if (!escaped) {
      out.assign(body);
      return true;
    }
    if (std::string why = decode(body, out); !why.empty()) return fail("bad string: " + why, pos_);
    return true;
  }

  // Exactly one RFC 8259 number over the whole run.
  static bool number_grammar(std::string_view r) {
    std::size_t i = 0;
    auto digits = [&] {
      const std::size_t from = i;
      while (i < r.size() && r[i] >= '0' && r[i] <= '9') ++i;
      return i > from;
    };
    if (i < r.size() && r[i] == '-') ++i;
    // Nothing but a fraction or exponent may follow a leading zero: "01" stops at index 1 of 2 and
    // fails the final length test.
    if (i < r.size() && r[i] == '0') {
      ++i;
    } else if (!digits()) {
      return false;
    }
    if (i < r.size() && r[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i < r.size() && (r[i] == 'e' || r[i] == 'E')) {
      ++i;
      if (i < r.size() && (r[i] == '+' || r[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return i == r.size();
  }

  // Takes the longest run of number characters first and judges it whole, so "1-2" is one bad
  // number, not a 1 with stray text behind it.
  bool number(JsoncNode& out) {
    const std::size_t from = pos_;
    std::size_t i = pos_;
    while (i < s_.size() && std::string_view("0123456789+-.eE").find(s_[i]) != std::string_view::npos) ++i;
    const std::string_view run = s_.substr(from, i - from);
    if (!number_grammar(run)) return fail("bad number", i);
    out.kind = JsoncNode::Kind::scalar;
    out.start = from;
    out.end = i;
    pos_ = i;
    const bool integral = run.find_first_of(".eE") == std::string_view::npos;
    const char* b = run.data();
    const char* e = run.data() + run.size();
    if (integral) {
      // Integers without a sign are stored unsigned and negative ones signed, which keeps all
      // digits over both 64-bit ranges. 18446744073709551616 is one too many and goes on to the
      // float below.
      if (run[0] != '-') {
        std::uint64_t u = 0;
        if (std::from_chars(b, e, u).ec == std::errc()) {
          out.scalar = u;
          return true;
        }
      } else {
        std::int64_t v = 0;
        if (std::from_chars(b, e, v).ec == std::errc()) {
          out.scalar = v;
          return true;
        }
      }
    }
    // An integer too large for 64 bits reads as a float, as the JSON reader does.
    double d = 0;
    const auto r = std::from_chars(b, e, d);
    // A value outside the range of double, such as 1e999, is refused instead of being stored as
    // infinity.
    if (r.ec != std::errc() || !std::isfinite(d)) return fail("bad number", i);
    out.scalar = d;
    return true;
  }
};

}  // namespace

std::string JsoncError::display() const { return fmt::format("line {}: {}", line, message); }

std::expected<JsoncDoc, JsoncError> parse_jsonc(std::string_view text) { return Parser(text).document(); }

std::expected<JsoncText, JsoncError> parse_jsonc_bytes(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) {
    std::size_t valid = 0;
    while (valid < bytes.size()) {
      const Utf8Char c = decode_utf8(bytes, valid);
      // A decoded 0xFFFD marks a bad sequence unless the bytes are the proper encoding of U+FFFD,
      // which a valid text may contain. The loop thus stops at the offset of the first bad byte.
      if (c.cp == 0xFFFD && bytes.substr(valid, c.size) != "\xEF\xBF\xBD") break;
      valid += c.size;
    }
    return std::unexpected(JsoncError{"the file is not UTF-8 text", valid, 0});
  }
  auto doc = parse_jsonc(bytes);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return JsoncText{std::string(bytes), std::move(*doc)};
}

// Drops offsets, commas and comments. The recursion goes no deeper than the parser's nesting
// limit.
Json node_to_value(const JsoncNode& node) {
  switch (node.kind) {
    case JsoncNode::Kind::scalar:
      return node.scalar;
    case JsoncNode::Kind::array: {
      Json out = Json::array();
      for (const JsoncNode& e : node.elements) out.push_back(node_to_value(e));
      return out;
    }
    case JsoncNode::Kind::object:
      break;
  }
  Json out = Json::object();
  for (const JsoncMember& m : node.members) out[m.key] = node_to_value(m.value);
  return out;
}

// The pointer leads into the node's own vector: it lasts as long as the node is left unchanged,
// and remove_member subtracts the vector's start from it to get an index.
const JsoncMember* last_member(const JsoncNode& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (auto it = object.members.rbegin(); it != object.members.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

}  // namespace ulvane::connect
