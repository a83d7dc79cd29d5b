/*
 * Sets or removes one member of a nested object by splicing bytes into the original text, so
 * comments and layout elsewhere stay as they were. set_member and remove_member parse the text,
 * find the place through node offsets, have insert_member or removal_edits describe the change as
 * TextEdits, and let apply_edits carry them out. Edits hold offsets into the text that was parsed,
 * so after a change the text must be parsed again before the next one. New values are rendered
 * from OrderedJson, over several lines or on one, to match the object around them.
 */
#include "connect/member_edit.hpp"

#include <algorithm>

#include "connect/strict_json_equal.hpp"

namespace ulvane::connect {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::size_t line_start(std::string_view text, std::size_t offset) {
  // The search starts one byte before the offset, so an LF at the offset itself belongs to this
  // line. Offset 0 is handled apart because 0 - 1 would wrap around and search the whole text.
  const std::size_t lf = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  if (lf != std::string_view::npos) return lf + 1;
  // On the first line a BOM isn't part of the indentation, so the line begins behind it.
  return text.starts_with(kBom) && offset >= 3 ? 3 : 0;
}

// Decides the layout of what is written: an object on one line gets compact text, others get
// indented text.
bool spans_lines(std::string_view text, const JsoncNode& node) {
  return text.substr(node.start, node.end - node.start).find('\n') != std::string_view::npos;
}

bool only_white_space(std::string_view s) { return std::all_of(s.begin(), s.end(), is_space); }

std::string member_text(std::string_view key, std::string rendered) {
  return quote_json(key) + ": " + rendered;
}

// True when the blanks and comments from `from` on close the line with only comments that end on it:
// joining that rest onto a line that ends in a line comment loses nothing but line breaks.
bool rest_of_line_is_comments(std::string_view text, std::size_t from) {
  std::size_t i = from;
  for (;;) {
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i == text.size() || text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      return true;
    }
    // A line comment takes up the rest of the line, so nothing behind it needs a look.
    if (text.substr(i, 2) == "//") return true;
    if (text.substr(i, 2) != "/*") return false;
    const std::size_t close = text.find("*/", i + 2);
    if (close == std::string_view::npos) return false;
    // A block comment that runs on to the next line doesn't end on this one, so the condition
    // fails.
    if (text.substr(i, close - i).find('\n') != std::string_view::npos) return false;
    i = close + 2;
  }
}

// Whether the LF at `lf` ends a line comment, lexing the blanks, comments and commas from `from`
// (just past a value or an opening brace) to it.
bool lf_ends_line_comment(std::string_view text, std::size_t from, std::size_t lf) {
  std::size_t i = from;
  while (i < lf) {
    if (text.substr(i, 2) == "//") {
      const std::size_t end = text.find('\n', i + 2);
      // Reached only from outside a block comment, so a "//" within one isn't mistaken for a line
      // comment.
      if (end == lf) return true;
      i = end + 1;
    } else if (text.substr(i, 2) == "/*") {
      i = text.find("*/", i + 2) + 2;
    } else {
      ++i;
    }
  }
  return false;
}

// `indent` belongs to the line the value starts on. The opening bracket is written without it,
// since the caller has already placed that line; the contents go one unit deeper and the closing
// bracket returns to it.
void render_pretty(std::string& out, const OrderedJson& v, const std::string& indent, const LayoutStyle& style) {
  const std::string inner = indent + style.indent_unit;
  switch (v.kind) {
    case OrderedJson::Kind::string:
      out += quote_json(v.text);
      return;
    case OrderedJson::Kind::object:
      if (v.pairs.empty()) {
        out += "{}";
        return;
      }
      out += "{";
      for (std::size_t i = 0; i < v.pairs.size(); ++i) {
        out += i == 0 ? style.newline : "," + style.newline;
        out += inner;
        out += quote_json(v.pairs[i].first);
        out += ": ";
        render_pretty(out, v.pairs[i].second, inner, style);
      }
      out += style.newline + indent + "}";
      return;
    case OrderedJson::Kind::array:
      if (v.elements.empty()) {
        out += "[]";
        return;
      }
      out += "[";
      for (std::size_t i = 0; i < v.elements.size(); ++i) {
        out += i == 0 ? style.newline : "," + style.newline;
        out += inner;
        render_pretty(out, v.elements[i], inner, style);
      }
      out += style.newline + indent + "]";
      return;
  }
}

// The single removal of the member at `index`: its key to its value's end, its own comma (with what
// stands between) or else the previous member's comma, the blanks before its key and, when it starts
// its line, the line break before it unless that break ends a line comment that something other than
// comments would then join.
std::vector<TextEdit> removal_edits(std::string_view text, const JsoncNode& parent, std::size_t index) {
  const JsoncMember& m = parent.members[index];
  const JsoncMember* prev = index > 0 ? &parent.members[index - 1] : nullptr;
  std::vector<TextEdit> edits;
  std::size_t start = m.key_start;
  std::size_t end = m.comma ? *m.comma + 1 : m.value.end;
  // Without a comma of its own the member is the last one, so the comma before it would be left
  // over. In {"a": 1, "b": 2}, removing "b" deletes the comma at 7 and bytes 8 to 14, which leaves
  // {"a": 1}. A last member that has a trailing comma takes its own along, and the one before
  // keeps its comma.
  if (!m.comma && prev && prev->comma) edits.push_back({"", *prev->comma, 1});
  while (start > 0 && is_blank(text[start - 1])) --start;
  if (start > 0 && text[start - 1] == '\n') {
    std::size_t brk = start - 1;
    if (brk > 0 && text[brk - 1] == '\r') --brk;
    const std::size_t region = prev ? prev->value.end : parent.start + 1;
    // In "a": 1, // note, with "b": 2 } on the next line, deleting the line break would pull the
    // closing brace into the comment. The break then stays, unless what follows is only comments.
    if (!lf_ends_line_comment(text, region, start - 1) || rest_of_line_is_comments(text, end)) start = brk;
  }
  edits.push_back({"", start, end - start});
  return edits;
}

}  // namespace

OrderedJson OrderedJson::object(std::vector<std::pair<std::string, OrderedJson>> p) {
  OrderedJson v;
  v.kind = Kind::object;
  v.pairs = std::move(p);
  return v;
}

OrderedJson OrderedJson::array(std::vector<OrderedJson> e) {
  OrderedJson v;
  v.kind = Kind::array;
  v.elements = std::move(e);
  return v;
}

OrderedJson OrderedJson::string(std::string s) {
  OrderedJson v;
  v.text = std::move(s);
  return v;
}

std::string quote_json(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// `indent` is that of the line on which the value will start, so the result can be put straight
// behind a key.
std::string to_pretty_json(const OrderedJson& value, std::string_view indent, const LayoutStyle& style) {
  std::string out;
  render_pretty(out, value, std::string(indent), style);
  return out;
}

// Writes on one line with a space after commas and colons, as in {"k": ["x", "y"]}. No line break
// is added, so a one-line object stays one.
std::string to_compact_json(const OrderedJson& v) {
  switch (v.kind) {
    case OrderedJson::Kind::string:
      return quote_json(v.text);
    case OrderedJson::Kind::object: {
      std::string out = "{";
      for (std::size_t i = 0; i < v.pairs.size(); ++i) {
        if (i > 0) out += ", ";
        out += quote_json(v.pairs[i].first) + ": " + to_compact_json(v.pairs[i].second);
      }
      return out + "}";
    }
    case OrderedJson::Kind::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.elements.size(); ++i) {
        if (i > 0) out += ", ";
        out += to_compact_json(v.elements[i]);
      }
      return out + "]";
    }
  }
  return {};
}

// Gives the same kind of value as node_to_value, so that set_member can compare the wanted value
// with the one in the file. A repeated key keeps its last value in both.
Json ordered_to_value(const OrderedJson& v) {
  switch (v.kind) {
    case OrderedJson::Kind::string:
      return Json(v.text);
    case OrderedJson::Kind::array: {
      Json out = Json::array();
      for (const OrderedJson& e : v.elements) out.push_back(ordered_to_value(e));
      return out;
    }
    case OrderedJson::Kind::object:
      break;
  }
  Json out = Json::object();
  for (const auto& [k, e] : v.pairs) out[k] = ordered_to_value(e);
  return out;
}

// None when something other than blanks stands before the offset on its line: in {"a": 1} the key
// at offset 1 has the brace before it, so there is no indentation to copy.
std::optional<std::string> line_indent(std::string_view text, std::size_t offset) {
  const std::size_t from = line_start(text, offset);
  const std::string_view run = text.substr(from, offset - from);
  if (!std::all_of(run.begin(), run.end(), is_blank)) return std::nullopt;
  return std::string(run);
}

// Unlike line_indent, this takes the blanks at the head of the line whatever follows them. For a
// brace behind a key indented by two spaces it gives those two spaces.
std::string line_lead(std::string_view text, std::size_t offset) {
  const std::size_t from = line_start(text, offset);
  std::size_t i = from;
  while (i < text.size() && is_blank(text[i])) ++i;
  return std::string(text.substr(from, i - from));
}

// Follows the first member when that one starts its line, even if its depth is unusual; otherwise
// it goes one unit deeper than the line with the object's brace.
std::string member_indent(std::string_view text, const JsoncNode& object, std::string_view unit) {
  if (!object.members.empty()) {
    if (auto indent = line_indent(text, object.members.front().key_start)) return *indent;
  }
  return line_lead(text, object.start) + std::string(unit);
}

LayoutStyle layout_style(std::string_view text, const JsoncNode& root) {
  LayoutStyle style;
  // One CRLF anywhere makes the added line breaks CRLF; existing ones are not converted.
  if (text.find("\r\n") != std::string_view::npos) style.newline = "\r\n";
  if (root.is_object() && !root.members.empty()) {
    auto indent = line_indent(text, root.members.front().key_start);
    // The first top-level member sits one level deep, so its indentation is the unit. With none to
    // see, the default of LayoutStyle stays.
    if (indent && !indent->empty()) style.indent_unit = *indent;
  }
  return style;
}

// Returns edits against `text` without applying them; `object` must come from parsing that same
// text. A node that isn't an object gives no edits.
std::vector<TextEdit> insert_member(std::string_view text, const JsoncNode& object, std::string_view key,
                                    const OrderedJson& value, const LayoutStyle& style) {
  if (!object.is_object()) return {};
  if (object.members.empty()) {
    const std::string lead = line_lead(text, object.start);
    const std::string indent = lead + style.indent_unit;
    const std::string member = member_text(key, to_pretty_json(value, indent, style));
    const std::size_t inner = object.start + 1;
    const std::string_view interior = text.substr(inner, object.end - 1 - inner);
    // The blank interior is replaced whole, so "{}" and a brace pair with empty lines between come
    // out alike, with the closing brace at the indentation of the opening line.
    if (only_white_space(interior)) {
      return {{style.newline + indent + member + style.newline + lead, inner, interior.size()}};
    }
    std::string added = style.newline + indent + member;
    // The interior holds comments, which stay behind the new member. If they contain no line
    // break, one is added here so that the comments and the closing brace move to a line of their
    // own.
    if (interior.find('\n') == std::string_view::npos) added += style.newline + lead;
    return {{std::move(added), inner, 0}};
  }
  const JsoncMember& last = object.members.back();
  if (!spans_lines(text, object)) {
    const std::string member = member_text(key, to_compact_json(value));
    // A trailing comma already separates the two: {"a": 1,} becomes {"a": 1, "b": "x"} without a
    // second comma.
    if (last.comma) return {{" " + member, *last.comma + 1, 0}};
    return {{", " + member, last.value.end, 0}};
  }
  const std::string indent = member_indent(text, object, style.indent_unit);
  const std::string member = member_text(key, to_pretty_json(value, indent, style));
  const bool need_comma = !last.comma;
  const std::size_t at = last.comma ? *last.comma + 1 : last.value.end;
  std::size_t i = at;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (text.substr(i, 2) == "//") {
    // The new member goes after the comment, on a line of its own; the comma stays by the value.
    std::size_t line_end = text.find('\n', i);
    if (line_end == std::string_view::npos) {
      line_end = text.size();
    } else if (line_end > i && text[line_end - 1] == '\r') {
      // Stays in front of the CR, so that the CRLF after the comment isn't split by the inserted
      // text.
      --line_end;
    }
    std::vector<TextEdit> edits{{style.newline + indent + member, line_end, 0}};
    // The comma needs an edit of its own: placed after the line comment it would be part of the
    // comment. "a": 1 // note becomes "a": 1, // note with the new member below.
    if (need_comma) edits.push_back({",", at, 0});
    return edits;
  }
  return {{(need_comma ? "," : "") + style.newline + indent + member, at, 0}};
}

// Works from the back to the front, so that a change of length doesn't shift the offsets of edits
// still to come. The edits must not overlap.
std::string apply_edits(std::string_view text, std::vector<TextEdit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) { return a.start > b.start; });
  std::string out(text);
  for (const TextEdit& e : edits) out.replace(e.start, e.len, e.text);
  return out;
}

std::expected<std::string, JsoncEditError> set_member(std::string_view text, std::string_view parent_key,
                                                      std::string_view name, const OrderedJson& value) {
  auto doc = parse_jsonc(text);
  if (!doc) return std::unexpected(JsoncEditError{std::move(doc.error())});
  if (!doc->root) {
    // layout_style needs a root node, so the line break is looked up here and the indentation
    // keeps its default.
    LayoutStyle style;
    if (text.find("\r\n") != std::string_view::npos) style.newline = "\r\n";
    const OrderedJson whole = OrderedJson::object(
        {{std::string(parent_key), OrderedJson::object({{std::string(name), value}})}});
    const std::string body = to_pretty_json(whole, "", style) + style.newline;
    const std::string_view after_bom = doc->bom ? text.substr(3) : text;
    if (only_white_space(after_bom)) return (doc->bom ? std::string(kBom) : std::string()) + body;
    // Comments are the user's: they stay, and the document starts on the line after them.
    std::string out(text);
    // Without this break a text that ends in a line comment would swallow the new document.
    if (!out.ends_with('\n')) out += style.newline;
    return out + body;
  }
  const JsoncNode& root = *doc->root;
  if (!root.is_object()) return std::unexpected(JsoncEditError{std::string("the file's top level isn't a JSON object")});
  const LayoutStyle style = layout_style(text, root);
  // With repeated keys the last one is edited, because that is the one a JSON reader keeps;
  // editing an earlier one would have no effect.
  const JsoncMember* parent = last_member(root, parent_key);
  std::vector<TextEdit> edits;
  if (!parent) {
    edits = insert_member(text, root, parent_key, OrderedJson::object({{std::string(name), value}}), style);
  } else if (!parent->value.is_object()) {
    // An existing value of another type is refused, not overwritten, and so is a top level that
    // isn't an object.
    return std::unexpected(JsoncEditError{"\"" + std::string(parent_key) + "\" isn't a JSON object"});
  } else if (const JsoncMember* member = last_member(parent->value, name); !member) {
    edits = insert_member(text, parent->value, name, value, style);
  } else {
    // An equal value returns the text byte for byte, even if it is laid out differently from what
    // would be written here.
    if (strict_json_equal(node_to_value(member->value), ordered_to_value(value))) return std::string(text);
    std::string indent;
    if (auto own = line_indent(text, member->key_start)) {
      indent = *own;
    } else {
      indent = member_indent(text, parent->value, style.indent_unit);
    }
    // The parent's layout decides, not that of the old value. The edit covers just the value's
    // bytes, so the key, the comma and comments around them stay.
    std::string rendered = spans_lines(text, parent->value) ? to_pretty_json(value, indent, style)
                                                            : to_compact_json(value);
    edits.push_back({std::move(rendered), member->value.start, member->value.end - member->value.start});
  }
  return apply_edits(text, std::move(edits));
}

// Gives the edited text, or none when nothing was there to remove, so a caller can tell that no
// write is needed.
std::expected<std::optional<std::string>, JsoncError> remove_member(std::string_view text,
                                                                    std::string_view parent_key,
                                                                    std::string_view name) {
  std::optional<std::string> current;
  // Removing the last of several equal names would bring an earlier one into effect, so the loop
  // goes on until none is left. Each pass takes out one member and parses again, because the old
  // offsets no longer fit.
  for (;;) {
    const std::string_view now = current ? std::string_view(*current) : text;
    auto doc = parse_jsonc(now);
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (!doc->root || !doc->root->is_object()) return current;
    const JsoncMember* parent = last_member(*doc->root, parent_key);
    if (!parent || !parent->value.is_object()) return current;
    const JsoncNode& object = parent->value;
    const JsoncMember* m = last_member(object, name);
    if (!m) return current;
    const auto index = static_cast<std::size_t>(m - object.members.data());
    // `now` may view `current` itself. That works because the new string is complete before the
    // assignment replaces the old one, and the next pass takes a new view.
    current = apply_edits(now, removal_edits(now, object, index));
  }
}

}  // namespace ulvane::connect
