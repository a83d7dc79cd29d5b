// Internal: strict reading of a record from a JSON object (by member name) or array (by position),
// driven by the record's member list. Kinds are checked here, never converted: nlohmann would turn
// -5 into a huge unsigned and 2.7 into 2 without a word. Every failure is one message; the first
// failure ends the reading.
#pragma once

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>

#include "core/base/json_text.hpp"
#include "core/tools/record_fields.hpp"

namespace ulvane::detail {

using ReadStatus = std::expected<void, std::string>;

// "invalid type: <got>, expected <what>".
std::unexpected<std::string> invalid_type(const Json& got, std::string_view what);

// One overload per kind of member value; each consumes `v`.
ReadStatus read_member(std::string& out, Json& v);
ReadStatus read_member(std::optional<std::string>& out, Json& v);
ReadStatus read_member(std::optional<std::uint64_t>& out, Json& v);
ReadStatus read_member(std::optional<std::int64_t>& out, Json& v);
ReadStatus read_member(std::vector<std::string>& out, Json& v);
ReadStatus read_member(std::vector<DecisionItem>& out, Json& v);
ReadStatus read_member(std::vector<TaskItem>& out, Json& v);
ReadStatus read_member(std::vector<WorkflowItem>& out, Json& v);
ReadStatus read_member(ChatSummary& out, Json& v);
ReadStatus read_member(std::optional<std::map<std::string, std::string>>& out, Json& v);
ReadStatus read_member(std::optional<Refs>& out, Json& v);
ReadStatus read_member(Steps& out, Json& v);

template <class R>
ReadStatus read_field(R& r, const Field<R>& f, Json& v) {
  return std::visit([&](auto ptr) { return read_member(r.*ptr, v); }, f.ptr);
}

// Members in the object's key order (byte order), so among several wrong values the one whose name
// sorts first is reported; a wrong value always comes before a missing member.
template <class R>
ReadStatus read_object_form(R& r, Json& obj) {
  constexpr auto& fields = RecordInfo<R>::fields;
  std::array<bool, fields.size()> given{};
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& f = fields[i];
      if (key != f.name && (f.alias.empty() || key != f.alias)) continue;
      // Looked at before the value: a second name for a given member fails whatever it holds.
      if (given[i]) return std::unexpected("duplicate field `" + std::string(f.name) + "`");
      given[i] = true;
      if (auto s = read_field(r, f, it.value()); !s) return s;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!given[i] && fields[i].presence == Presence::required) {
      return std::unexpected("missing field `" + std::string(fields[i].name) + "`");
    }
  }
  return {};
}

template <class R>
ReadStatus read_array_form(R& r, Json& arr) {
  constexpr auto& fields = RecordInfo<R>::fields;
  const std::size_t len = arr.size();
  const std::size_t n = fields.size();
  for (std::size_t i = 0; i < std::min(len, n); ++i) {
    if (auto s = read_field(r, fields[i], arr[i]); !s) return s;
  }
  for (std::size_t i = len; i < n; ++i) {
    if (fields[i].presence == Presence::required) {
      return std::unexpected("invalid length " + std::to_string(i) + ", expected struct " +
                             std::string(RecordInfo<R>::name) + " with " + std::to_string(n) +
                             " elements");
    }
  }
  if (len > n) {
    return std::unexpected("invalid length " + std::to_string(len) + ", expected fewer elements in array");
  }
  return {};
}

template <class R>
std::expected<R, std::string> read_record(Json& v) {
  R r{};
  ReadStatus s;
  if (v.is_object()) {
    s = read_object_form(r, v);
  } else if (v.is_array()) {
    s = read_array_form(r, v);
  } else {
    return invalid_type(v, "struct " + std::string(RecordInfo<R>::name));
  }
  if (!s) return std::unexpected(std::move(s.error()));
  return r;
}

}  // namespace ulvane::detail
