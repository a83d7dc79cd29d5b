#include "core/base/json_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ulvane {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 with `bad` set to the length of the
// maximal invalid subpart to replace.
size_t utf8_seq(std::string_view s, size_t i, size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = (k == 1) ? lo : 0x80;
    const unsigned char h = (k == 1) ? hi : 0xBF;
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

// The first index at or after i whose byte is not ASCII (or the size): 64 bytes a step, then eight,
// as most of what passes through here is plain text (a month's log is checked whole at each append).
size_t skip_ascii(std::string_view s, size_t i) {
#if defined(__SSE2__)
  for (; i + 64 <= s.size(); i += 64) {
    const auto* p = reinterpret_cast<const __m128i*>(s.data() + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                     _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
#else
  for (; i + 64 <= s.size(); i += 64) {
    std::uint64_t words[8];
    std::memcpy(words, s.data() + i, 64);
    std::uint64_t any = 0;
    for (std::uint64_t w : words) any |= w;
    if (any & 0x8080808080808080ULL) break;
  }
#endif
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

constexpr char kHex[] = "0123456789abcdef";

template <class J>
void write_value(std::string& out, const J& root, int indent) {
  // Iterative so that no value depth can exhaust the stack.
  struct Frame {
    const J* v;
    typename J::const_iterator it;
    bool first;
  };
  std::vector<Frame> stack;
  auto newline = [&](size_t level) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(level * static_cast<size_t>(indent), ' ');
  };
  auto open = [&](const J& v) -> bool {
    switch (v.type()) {
      case nlohmann::json::value_t::object:
        if (v.empty()) {
          out += "{}";
          return false;
        }
        out.push_back('{');
        stack.push_back({&v, v.cbegin(), true});
        return true;
      case nlohmann::json::value_t::array:
        if (v.empty()) {
          out += "[]";
          return false;
        }
        out.push_back('[');
        stack.push_back({&v, v.cbegin(), true});
        return true;
      case nlohmann::json::value_t::string:
        append_json_string(out, v.template get_ref<const std::string&>());
        return false;
      case nlohmann::json::value_t::boolean:
        out += v.template get<bool>() ? "true" : "false";
        return false;
      case nlohmann::json::value_t::number_integer:
        out += std::to_string(v.template get<std::int64_t>());
        return false;
      case nlohmann::json::value_t::number_unsigned:
        out += std::to_string(v.template get<std::uint64_t>());
        return false;
      case nlohmann::json::value_t::number_float:
        append_json_float(out, v.template get<double>());
        return false;
      default:
        out += "null";
        return false;
    }
  };
  if (!open(root)) return;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const bool is_obj = f.v->is_object();
    if (f.it == f.v->cend()) {
      const size_t level = stack.size() - 1;
      stack.pop_back();
      newline(level);
      out.push_back(is_obj ? '}' : ']');
      continue;
    }
    if (!f.first) out.push_back(',');
    f.first = false;
    newline(stack.size());
    const J& child = *f.it;
    if (is_obj) {
      append_json_string(out, f.it.key());
      out += indent < 0 ? ":" : ": ";
    }
    ++f.it;
    open(child);  // may push a frame; `f` is not used after this point
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; (i = skip_ascii(s, i)) < s.size();) {
    size_t bad;
    const size_t n = utf8_seq(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Valid bytes are copied in runs; only a bad subpart breaks a run.
  size_t run = 0;
  for (size_t i = 0; (i = skip_ascii(s, i)) < s.size();) {
    size_t bad;
    const size_t n = utf8_seq(s, i, bad);
    if (n == 0) {
      out.append(s.substr(run, i - run));
      out += "\xEF\xBF\xBD";
      i += bad;
      run = i;
    } else {
      i += n;
    }
  }
  out.append(s.substr(run));
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  // Plain bytes are copied in runs: large texts (a 4 MB query echoed back) cost one pass, not a
  // push_back per character.
  size_t run = 0;
  auto flush = [&](size_t upto) { out.append(s.data() + run, upto - run); };
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t bad;
      const size_t n = utf8_seq(s, i, bad);
      if (n != 0) {
        i += n;
        continue;
      }
      flush(i);
      out += "\xEF\xBF\xBD";
      i += bad;
      run = i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    run = ++i;
  }
  flush(s.size());
  out.push_back('"');
}

void append_json_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  out.append(text);
  if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

std::string json_compact(const Json& v) {
  std::string out;
  write_value(out, v, -1);
  return out;
}
std::string json_compact(const OrderedJson& v) {
  std::string out;
  write_value(out, v, -1);
  return out;
}
std::string json_pretty(const Json& v) {
  std::string out;
  write_value(out, v, 2);
  return out;
}
std::string json_pretty(const OrderedJson& v) {
  std::string out;
  write_value(out, v, 2);
  return out;
}

namespace {

// Just past the closing quote of the string whose opening quote is text[i]; the end of the text when
// the string never closes.
size_t skip_json_string(std::string_view text, size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

}  // namespace

int json_text_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      i = skip_json_string(text, i);
      continue;
    }
    if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
    ++i;
  }
  return deepest;
}

int json_value_depth(const Json& v) {
  int deepest = 0;
  std::vector<std::pair<const Json*, int>> todo{{&v, 0}};
  while (!todo.empty()) {
    auto [j, d] = todo.back();
    todo.pop_back();
    if (!j->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *j) todo.push_back({&child, d + 1});
  }
  return deepest;
}

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The value of a \uXXXX escape starting at text[i] (the backslash), or -1 when there is none.
long unicode_escape_at(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!is_hex(text[k])) return -1;
  }
  return std::stol(std::string(text.substr(i + 2, 4)), nullptr, 16);
}

// The text with every lone surrogate escape replaced by \ufffd (same length), or nothing when it
// has none. A high surrogate escape counts as paired only when a low one follows at once.
std::optional<std::string> without_lone_surrogates(std::string_view text) {
  std::optional<std::string> fixed;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const long v = unicode_escape_at(text, i);
    if (v < 0xD800 || v > 0xDFFF) {
      ++i;  // the escaped character, whatever it is
      continue;
    }
    if (v <= 0xDBFF) {
      const long low = unicode_escape_at(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 11;
        continue;
      }
    }
    if (!fixed) fixed.emplace(text);
    fixed->replace(i, 6, "\\ufffd");
    i += 5;
  }
  return fixed;
}

// Where the parser stopped, as a person would look for it: line and column (in characters).
std::string parse_failure_text(std::string_view text, size_t byte) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "the text holds no JSON value";
  // The parser counts the byte it failed on from 1; a count past the text means the text ran out.
  if (byte == 0 || byte > text.size()) return "the JSON text ends before its value is complete";
  size_t line = 1, column = 1;
  for (size_t i = 0; i + 1 < byte; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      ++line;
      column = 1;
    } else if ((b & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "not valid JSON at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The end of the JSON value that starts at text[i] (white space skipped before it).
size_t skip_json_value(std::string_view text, size_t i) {
  int depth = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = skip_json_string(text, i);
      if (depth == 0 || i == text.size()) return i;
      --i;  // the loop steps onto the character after the string
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      return i;
    }
  }
  return i;
}

size_t skip_json_space(std::string_view text, size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  return i;
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text, int max_depth) {
  if (json_text_depth(text) > max_depth) {
    return std::unexpected("JSON nested deeper than " + std::to_string(max_depth) + " levels");
  }
  std::optional<std::string> repaired;
  if (!is_valid_utf8(text)) repaired = sanitize_utf8(text);
  if (auto fixed = without_lone_surrogates(repaired ? std::string_view(*repaired) : text)) repaired = std::move(fixed);
  const std::string_view input = repaired ? std::string_view(*repaired) : text;
  try {
    return Json::parse(input.begin(), input.end());
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(parse_failure_text(input, e.byte));
  } catch (const nlohmann::json::out_of_range&) {
    return std::unexpected(std::string("a number in the JSON text is too large"));
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(std::string("not valid JSON"));
  }
}

std::optional<std::string_view> json_member_text(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  size_t i = skip_json_space(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    i = skip_json_space(text, i);
    if (i >= text.size() || text[i] != '"') return found;
    const size_t key_end = skip_json_value(text, i);
    const std::string_view raw_key = text.substr(i, key_end - i);
    bool same = raw_key.size() == key.size() + 2 && raw_key.substr(1, key.size()) == key;
    if (!same && raw_key.find('\\') != std::string_view::npos) {
      // An escaped name ("\u0069d") names the same member as its plain spelling.
      auto decoded = parse_json(raw_key);
      same = decoded && decoded->is_string() && decoded->get_ref<const std::string&>() == key;
    }
    i = skip_json_space(text, key_end);
    if (i >= text.size() || text[i] != ':') return found;
    const size_t value_start = skip_json_space(text, i + 1);
    const size_t value_end = skip_json_value(text, value_start);
    if (same) found = text.substr(value_start, value_end - value_start);
    i = skip_json_space(text, value_end);
    if (i >= text.size() || text[i] != ',') return found;
    ++i;
  }
}

}  // namespace ulvane
