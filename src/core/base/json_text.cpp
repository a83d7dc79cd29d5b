#include "core/base/json_text.hpp"

#include <charconv>
#include <cmath>
#include <vector>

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
  for (size_t i = 0; i < s.size();) {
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
  for (size_t i = 0; i < s.size();) {
    size_t bad;
    const size_t n = utf8_seq(s, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t bad;
      const size_t n = utf8_seq(s, i, bad);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        i += bad;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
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

int json_text_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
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

std::expected<Json, std::string> parse_json(std::string_view text, int max_depth) {
  if (json_text_depth(text) > max_depth) {
    return std::unexpected("JSON nested deeper than " + std::to_string(max_depth) + " levels");
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace ulvane
