/*
 * Compares two JSON values recursively. Numbers are settled first because equal whole numbers may
 * be stored under different types; after that the types must match. Arrays compare by position,
 * objects by key, and the remaining kinds go to the library's operator.
 */
#include "connect/strict_json_equal.hpp"

#include <cstdint>

namespace ulvane::connect {

namespace {

bool whole_equal(const Json& a, const Json& b) {
  if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (a.is_number_integer() && b.is_number_integer() && !a.is_number_unsigned() && !b.is_number_unsigned()) {
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  // One unsigned, one signed: equal only when the signed one is not negative.
  const Json& u = a.is_number_unsigned() ? a : b;
  const Json& s = a.is_number_unsigned() ? b : a;
  // The sign is tested before the cast because -1 would become 18446744073709551615 and could
  // equal a large unsigned value. Signed 5 and unsigned 5 are equal.
  const std::int64_t sv = s.get<std::int64_t>();
  return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
}

}  // namespace

bool strict_json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() != b.is_number_float()) return false;
    if (a.is_number_float()) return a.get<double>() == b.get<double>();
    return whole_equal(a, b);
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!strict_json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // Keys are unique within an object, so equal sizes plus finding each key of `a` in `b` rule
    // out extra members in `b`.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !strict_json_equal(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace ulvane::connect
