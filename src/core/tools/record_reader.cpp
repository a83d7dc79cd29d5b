/*
 * Turns single JSON values into typed record members, checking the kind before taking the value
 * and moving strings out of the JSON instead of copying them. The record templates pick an
 * overload by the member's type. Lists of items, summaries, refs and steps hand over to a record
 * or list reader, so nested data comes back through the same kind of checks. A failure travels up
 * as one message: "invalid type" for a wrong kind, "invalid value" for an integer outside the
 * member's range.
 */
#include "core/tools/record_reader.hpp"

#include <limits>

#include "core/tools/input_reader.hpp"

namespace ulvane::detail {

namespace {

constexpr std::string_view kCountType = "usize";
constexpr std::string_view kSignedCountType = "i64";

std::unexpected<std::string> invalid_value(const Json& got, std::string_view what) {
  return std::unexpected("invalid value: " + describe_json_value(got) + ", expected " + std::string(what));
}

}  // namespace

std::unexpected<std::string> invalid_type(const Json& got, std::string_view what) {
  return std::unexpected("invalid type: " + describe_json_value(got) + ", expected " + std::string(what));
}

ReadStatus read_member(std::string& out, Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = std::move(v.get_ref<std::string&>());
  return {};
}

ReadStatus read_member(std::optional<std::string>& out, Json& v) {
  out.reset();
  if (v.is_null()) return {};
  // The emplace puts an empty string in place first, so after a wrong kind `out` holds "" and not
  // nothing. read_record drops the whole record on failure, so this never reaches its caller.
  return read_member(out.emplace(), v);
}

ReadStatus read_member(std::optional<std::uint64_t>& out, Json& v) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // Must come before the integer test, which is true for unsigned storage as well; a value above
  // the signed maximum would otherwise be read through int64. A fraction such as 2.7 passes
  // neither test and ends as an invalid type.
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return {};
  }
  if (v.is_number_integer()) {  // signed storage: values built in code may hold 5 this way
    const auto x = v.get<std::int64_t>();
    if (x < 0) return invalid_value(v, kCountType);
    out = static_cast<std::uint64_t>(x);
    return {};
  }
  return invalid_type(v, kCountType);
}

ReadStatus read_member(std::optional<std::int64_t>& out, Json& v) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Compared as unsigned, so 9223372036854775807 is accepted and 9223372036854775808 is an
    // invalid value instead of turning negative in the cast.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return invalid_value(v, kSignedCountType);
    }
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return {};
  }
  return invalid_type(v, kSignedCountType);
}

ReadStatus read_member(std::vector<std::string>& out, Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  // Checked whole before anything is moved, so a failed attempt leaves the value as it was.
  for (const Json& e : v) {
    if (!e.is_string()) return invalid_type(e, "a string");
  }
  std::vector<std::string> list;
  list.reserve(v.size());
  for (Json& e : v) list.push_back(std::move(e.get_ref<std::string&>()));
  out = std::move(list);
  return {};
}

namespace {

template <class Item>
ReadStatus read_items(std::vector<Item>& out, Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  auto list = read_item_list<Item>(v);
  if (!list) return std::unexpected(std::move(list.error()));
  out = std::move(*list);
  return {};
}

}  // namespace

ReadStatus read_member(std::vector<DecisionItem>& out, Json& v) { return read_items(out, v); }
ReadStatus read_member(std::vector<TaskItem>& out, Json& v) { return read_items(out, v); }
ReadStatus read_member(std::vector<WorkflowItem>& out, Json& v) { return read_items(out, v); }

ReadStatus read_member(ChatSummary& out, Json& v) {
  auto r = read_record<ChatSummary>(v);
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

ReadStatus read_member(std::optional<std::map<std::string, std::string>>& out, Json& v) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_object()) return invalid_type(v, "a map");
  std::map<std::string, std::string> map;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) return invalid_type(it.value(), "a string");
    // Checking and moving share one loop here, unlike the string list: a wrong later entry leaves
    // earlier strings already moved out of `v`, while `out` stays untouched.
    map.emplace_hint(map.end(), it.key(), std::move(it.value().get_ref<std::string&>()));
  }
  out = std::move(map);
  return {};
}

ReadStatus read_member(std::optional<Refs>& out, Json& v) {
  // Null gets no test of its own here, unlike the other optional members: read_refs receives it as
  // it is and decides the result.
  auto r = read_refs(v);
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

ReadStatus read_member(Steps& out, Json& v) {
  auto r = read_steps(v);
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

}  // namespace ulvane::detail
