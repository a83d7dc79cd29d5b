// The one strict JSON reader of the files we read into typed records (remote.json, ui-state.json). A
// general JSON parser would skip a byte-order mark, let a duplicate key win and lose the position of
// a fault, so this one reads the text straight into the records. Rules: a record also comes as an
// array of its member values in declared order; keys a record does not declare are skipped (their
// values still have to be well-formed JSON) at any depth; nesting beyond 128 levels, invalid UTF-8 in
// a string and anything after the value are faults. A fault reads "<what> at line <L> column <C>": L
// counts from 1, C is the number of bytes of that line the reader had consumed when it stopped (0
// before the first byte).
//
// What was found is named "null", "boolean `true`", "integer `7`", "floating point `1.5`",
// "string \"x\"", "sequence" or "map". Type faults read "invalid type: <found>, expected <wanted>",
// range faults "invalid value: <found>, expected <wanted>".
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/base/json_text.hpp"
#include "core/base/text.hpp"

namespace ulvane {

// One number as written: an integer when it has neither fraction nor exponent and fits 64 bits.
struct JsonNumber {
  enum class Kind { unsigned_int, negative_int, floating } kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

inline std::string describe_json_number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_int: return fmt::format("integer `{}`", n.u);
    case JsonNumber::Kind::negative_int: return fmt::format("integer `{}`", n.i);
    case JsonNumber::Kind::floating: {
      std::string text;
      append_json_float(text, n.d);
      return fmt::format("floating point `{}`", text);
    }
  }
  return {};
}

class StrictJsonReader;

// One member reader of a record: the key it is written under, whether it must be there, and how
// reader R reads its value into the record.
template <class R, class Record>
struct StrictField {
  std::string_view key;
  bool required;
  std::function<bool(R&, Record&)> read;
};

// The cursor over one text. Every reading function returns false after a fault, whose text is then
// error(); the reader is not used again after that.
class StrictJsonReader {
 public:
  static constexpr int kMaxDepth = 128;

  explicit StrictJsonReader(std::string_view text) : s_(text) {}
  const std::string& error() const { return error_; }

  // ---- faults ---------------------------------------------------------------------------------

  bool fail_at(std::string_view what, std::size_t consumed) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < consumed && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    error_ = fmt::format("{} at line {} column {}", what, line, consumed - line_start);
    return false;
  }
  bool fail(std::string_view what) { return fail_at(what, i_); }
  // A fault about the byte under the cursor: the reader has looked at it.
  bool fail_here(std::string_view what) { return fail_at(what, i_ < s_.size() ? i_ + 1 : i_); }

  bool invalid_type(std::string_view found, std::string_view wanted) {
    return fail(fmt::format("invalid type: {}, expected {}", found, wanted));
  }

  // ---- lexing ---------------------------------------------------------------------------------

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }

  void skip_ws() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool expect_end() {
    skip_ws();
    if (!at_end()) return fail_here("trailing characters");
    return true;
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (s_[i_] != c) return fail_here("expected ident");
      ++i_;
    }
    return true;
  }

  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail("EOF while parsing a string");
      const char c = s_[i_++];
      int v = -1;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      if (v < 0) return fail("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(v);
    }
    return true;
  }

  // The cursor is on the opening quote.
  bool string(std::string& out) {
    out.clear();
    ++i_;
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++i_;
        if (at_end()) return fail("EOF while parsing a string");
        const char e = s_[i_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            std::uint32_t cp = 0;
            if (!hex4(cp)) return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (s_.substr(i_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
              i_ += 2;
              std::uint32_t low = 0;
              if (!hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, static_cast<char32_t>(cp));
            break;
          }
          default: return fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      const Utf8Char ch = decode_utf8(s_, i_);
      if (ch.cp == U'\uFFFD' && s_.substr(i_, 3) != "\xEF\xBF\xBD") return fail_here("invalid unicode code point");
      out.append(s_.substr(i_, ch.size));
      i_ += ch.size;
    }
  }

  // The cursor is on '-' or a digit.
  bool number(JsonNumber& out) {
    const std::size_t start = i_;
    const bool negative = peek() == '-';
    if (negative) ++i_;
    auto digit = [&] { return !at_end() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (!digit()) return at_end() ? fail("EOF while parsing a value") : fail_here("invalid number");
    if (s_[i_] == '0') {
      ++i_;
      if (digit()) return fail_here("invalid number");
    } else {
      while (digit()) ++i_;
    }
    bool integral = true;
    if (peek() == '.') {
      integral = false;
      ++i_;
      if (!digit()) return at_end() ? fail("EOF while parsing a value") : fail_here("invalid number");
      while (digit()) ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!digit()) return at_end() ? fail("EOF while parsing a value") : fail_here("invalid number");
      while (digit()) ++i_;
    }
    const std::string_view text = s_.substr(start, i_ - start);
    if (integral) {
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc()) {
          out = JsonNumber{JsonNumber::Kind::negative_int, 0, v, 0};
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc()) {
          out = JsonNumber{JsonNumber::Kind::unsigned_int, v, 0, 0};
          return true;
        }
      }
    }
    const double d = std::strtod(std::string(text).c_str(), nullptr);
    if (!std::isfinite(d)) return fail("number out of range");
    out = JsonNumber{JsonNumber::Kind::floating, 0, 0, d};
    return true;
  }

  // A value nobody reads: well-formed JSON, otherwise dropped.
  bool skip_value() {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value");
    const char c = peek();
    if (c == '{') return object([&](const std::string&, std::size_t) { return skip_value(); });
    if (c == '[') return array([&](std::size_t) { return skip_value(); });
    return scalar_description() != nullptr;
  }

  // Reads a scalar under the cursor and names it; nullptr after a syntax fault.
  std::unique_ptr<std::string> scalar_description() {
    const char c = peek();
    if (c == 'n') {
      if (!literal("null")) return nullptr;
      return std::make_unique<std::string>("null");
    }
    if (c == 't' || c == 'f') {
      if (!literal(c == 't' ? "true" : "false")) return nullptr;
      return std::make_unique<std::string>(c == 't' ? "boolean `true`" : "boolean `false`");
    }
    if (c == '"') {
      std::string text;
      if (!string(text)) return nullptr;
      std::string quoted;
      append_json_string(quoted, text);
      return std::make_unique<std::string>("string " + quoted);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      JsonNumber n;
      if (!number(n)) return nullptr;
      return std::make_unique<std::string>(describe_json_number(n));
    }
    if (at_end()) {
      fail("EOF while parsing a value");
      return nullptr;
    }
    fail_here("expected value");
    return nullptr;
  }

  // Whatever stands under the cursor is not what was wanted.
  bool wrong_type(std::string_view wanted) {
    const char c = peek();
    if (c == '[' || c == '{') {
      ++i_;
      return invalid_type(c == '[' ? "sequence" : "map", wanted);
    }
    auto found = scalar_description();
    if (!found) return false;
    return invalid_type(*found, wanted);
  }

  // The cursor is on '{'. `member(key, key_end)` reads each member's value.
  bool object(const std::function<bool(const std::string&, std::size_t)>& member) {
    ++i_;
    if (!enter()) return false;
    skip_ws();
    if (peek() == '}') {
      ++i_;
      --depth_;
      return true;
    }
    std::string key;
    for (;;) {
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail_here("key must be a string");
      if (!string(key)) return false;
      const std::size_t key_end = i_;
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail_here("expected `:`");
      ++i_;
      if (!member(key, key_end)) return false;
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        ++i_;
        skip_ws();
        if (peek() == '}') return fail_here("trailing comma");
        continue;
      }
      if (peek() == '}') {
        ++i_;
        --depth_;
        return true;
      }
      return fail_here("expected `,` or `}`");
    }
  }

  // The cursor is on '['. `element(index)` reads each element.
  bool array(const std::function<bool(std::size_t)>& element) {
    ++i_;
    if (!enter()) return false;
    skip_ws();
    if (peek() == ']') {
      ++i_;
      --depth_;
      return true;
    }
    for (std::size_t n = 0;; ++n) {
      if (!element(n)) return false;
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        ++i_;
        skip_ws();
        if (peek() == ']') return fail_here("trailing comma");
        continue;
      }
      if (peek() == ']') {
        ++i_;
        --depth_;
        return true;
      }
      return fail_here("expected `,` or `]`");
    }
  }

  // ---- typed values ---------------------------------------------------------------------------

  bool read_bool(bool& out) {
    skip_ws();
    if (peek() == 't' || peek() == 'f') {
      out = peek() == 't';
      return literal(out ? "true" : "false");
    }
    return wrong_type("a boolean");
  }

  bool read_string(std::string& out) {
    skip_ws();
    if (peek() == '"') return string(out);
    return wrong_type("a string");
  }

  bool is_null() {
    skip_ws();
    return peek() == 'n';
  }

  bool read_optional_string(std::optional<std::string>& out) {
    if (is_null()) {
      out.reset();
      return literal("null");
    }
    std::string v;
    if (!read_string(v)) return false;
    out = std::move(v);
    return true;
  }

  bool read_optional_bool(std::optional<bool>& out) {
    if (is_null()) {
      out.reset();
      return literal("null");
    }
    bool v = false;
    if (!read_bool(v)) return false;
    out = v;
    return true;
  }

  template <class U>
  bool read_unsigned(U& out, std::string_view wanted) {
    skip_ws();
    const char c = peek();
    if (c != '-' && !(c >= '0' && c <= '9')) return wrong_type(wanted);
    JsonNumber n;
    if (!number(n)) return false;
    if (n.kind == JsonNumber::Kind::floating) return invalid_type(describe_json_number(n), wanted);
    if (n.kind == JsonNumber::Kind::negative_int || n.u > std::numeric_limits<U>::max()) {
      return fail(fmt::format("invalid value: {}, expected {}", describe_json_number(n), wanted));
    }
    out = static_cast<U>(n.u);
    return true;
  }

  bool read_string_list(std::vector<std::string>& out) {
    skip_ws();
    if (peek() != '[') return wrong_type("a sequence");
    out.clear();
    return array([&](std::size_t) {
      std::string v;
      if (!read_string(v)) return false;
      out.push_back(std::move(v));
      return true;
    });
  }


  // ---- records --------------------------------------------------------------------------------


  // Reads a record as an object (unknown keys skipped, duplicates and missing required members
  // refused) or as an array of member values in declared order; `self` is the reader that the
  // member readers take.
  template <class R, class Record, std::size_t N>
  bool read_record(R& self, Record& out, const std::array<StrictField<R, Record>, N>& fields,
                   std::string_view name) {
    skip_ws();
    const std::string wanted = fmt::format("struct {}", name);
    if (peek() == '{') {
      std::array<bool, N> seen{};
      if (!object([&](const std::string& key, std::size_t key_end) {
            for (std::size_t f = 0; f < N; ++f) {
              if (fields[f].key != key) continue;
              if (seen[f]) return fail_at(fmt::format("duplicate field `{}`", key), key_end);
              seen[f] = true;
              return fields[f].read(self, out);
            }
            return skip_value();
          })) {
        return false;
      }
      for (std::size_t f = 0; f < N; ++f) {
        if (fields[f].required && !seen[f]) return fail(fmt::format("missing field `{}`", fields[f].key));
      }
      return true;
    }
    if (peek() == '[') {
      std::size_t count = 0;
      if (!array([&](std::size_t n) {
            count = n + 1;
            return n < N ? fields[n].read(self, out) : skip_value();
          })) {
        return false;
      }
      std::size_t required = 0;
      for (const auto& f : fields) required += f.required ? 1 : 0;
      if (count < required || count > N) {
        return fail(fmt::format("invalid length {}, expected {} with {} elements", count, wanted, N));
      }
      return true;
    }
    return wrong_type(wanted);
  }

 private:
  bool enter() {
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;  // bytes consumed
  int depth_ = 0;
  std::string error_;
};

}  // namespace ulvane
