/*
 * Converts between instants, calendar fields and text, and supplies the current time. Calendar
 * fields come from adding the offset to the Unix seconds and splitting the sum into days and a
 * second of the day; parsing goes the other way and takes the offset off again. Division that
 * rounds down keeps this right before 1970. The system clock looks up the zone's offset at each
 * reading, while the settable one guards a stored value with a mutex.
 */
#include "core/base/clock.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace ulvane {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Rounds toward minus infinity where C++ division cuts toward zero: -1 / 86400 is 0, but the
// second before 1970 belongs to day -1. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void append_offset(std::string& out, std::int32_t offset_seconds, bool colon) {
  // Seconds of an offset (old local mean times) are dropped, as "+hh:mm" has no room for them.
  const char sign = offset_seconds < 0 ? '-' : '+';
  // Works on the size without the sign, so both parts print as plain digits: -19800 gives 330
  // minutes and then -05:30.
  const std::int32_t minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  fmt::format_to(std::back_inserter(out), "{}{:02}{}{:02}", sign, minutes / 60, colon ? ":" : "", minutes % 60);
}

// Reads exactly n ASCII digits at s[pos]; advances pos.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t n, std::uint32_t& out) {
  // On failure `pos` stays put, but `out` may already hold some of the digits, so it counts only
  // after true.
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint32_t>(c - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, std::string_view any_of) {
  if (pos >= s.size() || any_of.find(s[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

}  // namespace

LocalFields local_fields(const DateTime& t) {
  using namespace std::chrono;
  const std::int64_t local = t.unix_seconds + t.offset_seconds;
  const std::int64_t day = floor_div(local, 86400);
  // Lies in 0 to 86399 even for a negative instant, as the day was rounded down: local -1 gives
  // day -1 and second 86399, which is 23:59:59.
  const std::int64_t sec_of_day = local - day * 86400;
  const year_month_day ymd{sys_days{days{day}}};
  return {static_cast<std::int32_t>(static_cast<int>(ymd.year())),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<std::uint32_t>(sec_of_day / 3600),
          static_cast<std::uint32_t>(sec_of_day / 60 % 60),
          static_cast<std::uint32_t>(sec_of_day % 60),
          t.nanos};
}

DateTime local_date_time(std::int64_t unix_seconds, std::uint32_t nanos) {
  const auto tt = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  std::int32_t offset = 0;
  // If the C library cannot convert the instant, the offset stays 0 and the time reads as UTC.
  if (localtime_r(&tt, &tm) != nullptr) offset = static_cast<std::int32_t>(tm.tm_gmtoff);
  return {unix_seconds, nanos, offset};
}

std::string format_date_time(const DateTime& t, std::string_view pattern) {
  const LocalFields f = local_fields(t);
  std::string out;
  auto it = std::back_inserter(out);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // A lone % at the end is copied like any other character, which keeps the step to the next
    // character below inside the pattern.
    if (c != '%' || i + 1 == pattern.size()) {
      out.push_back(c);
      continue;
    }
    const char d = pattern[++i];
    switch (d) {
      case 'Y': fmt::format_to(it, "{:04}", f.year); break;
      case 'm': fmt::format_to(it, "{:02}", f.month); break;
      case 'd': fmt::format_to(it, "{:02}", f.day); break;
      case 'H': fmt::format_to(it, "{:02}", f.hour); break;
      case 'M': fmt::format_to(it, "{:02}", f.minute); break;
      case 'S': fmt::format_to(it, "{:02}", f.second); break;
      case 'z': append_offset(out, t.offset_seconds, false); break;
      case '%': out.push_back('%'); break;
      case ':':
        if (i + 1 < pattern.size() && pattern[i + 1] == 'z') {
          ++i;
          append_offset(out, t.offset_seconds, true);
          break;
        }
        // A colon with no z after it is no directive, so both characters are copied.
        [[fallthrough]];
      default:
        out.push_back('%');
        out.push_back(d);
    }
  }
  return out;
}

std::string rfc3339(const DateTime& t) {
  std::string out = format_date_time(t, "%Y-%m-%dT%H:%M:%S");
  if (t.nanos != 0) {
    // The widest unit that divides evenly sets the digits: 250'000'000 gives .250, while 1'500
    // fits neither milliseconds nor microseconds and gives .000001500.
    if (t.nanos % 1'000'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:03}", t.nanos / 1'000'000);
    } else if (t.nanos % 1'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:06}", t.nanos / 1'000);
    } else {
      fmt::format_to(std::back_inserter(out), ".{:09}", t.nanos);
    }
  }
  append_offset(out, t.offset_seconds, true);
  return out;
}

std::optional<DateTime> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  std::size_t p = 0;
  std::uint32_t y, mo, d, h, mi, se;
  if (!read_digits(s, p, 4, y) || !expect(s, p, "-") || !read_digits(s, p, 2, mo) || !expect(s, p, "-") ||
      !read_digits(s, p, 2, d) || !expect(s, p, "Tt ") || !read_digits(s, p, 2, h) || !expect(s, p, ":") ||
      !read_digits(s, p, 2, mi) || !expect(s, p, ":") || !read_digits(s, p, 2, se)) {
    return std::nullopt;
  }
  const year_month_day ymd{year{static_cast<int>(y)}, month{mo}, day{d}};
  // ok() refuses days the month lacks, such as 30 February, and a leap second written as :60 is
  // refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  std::uint32_t nanos = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    std::size_t digits = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Digits past nanoseconds cannot be held; they are cut, not rounded.
      if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[p] - '0');
      ++digits;
      ++p;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: .25 was read as 25, and seven more factors of ten
    // make it 250'000'000.
    for (std::size_t k = digits; k < 9; ++k) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    ++p;
  } else {
    if (p >= s.size() || (s[p] != '+' && s[p] != '-')) return std::nullopt;
    const bool negative = s[p++] == '-';
    std::uint32_t oh, om;
    if (!read_digits(s, p, 2, oh) || !expect(s, p, ":") || !read_digits(s, p, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = static_cast<std::int32_t>(oh * 3600 + om * 60) * (negative ? -1 : 1);
  }
  // Text left over after the offset makes the whole input invalid.
  if (p != s.size()) return std::nullopt;
  const std::int64_t days_since = sys_days{ymd}.time_since_epoch().count();
  const std::int64_t local = days_since * 86400 + h * 3600 + mi * 60 + se;
  // The fields are local time, so the offset comes off to reach the instant: 10:00 at +02:00 is
  // 08:00 UTC.
  return DateTime{local - offset, nanos, offset};
}

DateTime SystemClock::now() const {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t secs = floor_div(ns, kNanosPerSecond);
  // Picks up a change of the machine's zone in a long-running process; localtime_r alone may not.
  // Once a second is soon enough, and spares every stamp a look at the zone file.
  static std::atomic<std::int64_t> zone_read_at{std::numeric_limits<std::int64_t>::min()};
  // The exchange stores the new second and returns the old one in one step, so threads that meet
  // in the same second do not all call tzset. The minimum start value makes the first reading call
  // it.
  if (zone_read_at.exchange(secs, std::memory_order_relaxed) != secs) tzset();
  return local_date_time(secs, static_cast<std::uint32_t>(ns - secs * kNanosPerSecond));
}

DateTime SettableClock::clock_now() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void SettableClock::set_clock(DateTime t) {
  std::lock_guard lock(mutex_);
  value_ = t;
}

void SettableClock::advance_clock(std::int64_t seconds, std::int64_t nanos) {
  std::lock_guard lock(mutex_);
  // Whole seconds in `nanos` are added separately below, so this sum stays small. It may be
  // negative: 200 advanced by -500 gives -300, a carry of -1 and 999'999'700 nanoseconds.
  const std::int64_t total = static_cast<std::int64_t>(value_.nanos) + nanos % kNanosPerSecond;
  const std::int64_t carry = floor_div(total, kNanosPerSecond);
  value_.unix_seconds += seconds + nanos / kNanosPerSecond + carry;
  value_.nanos = static_cast<std::uint32_t>(total - carry * kNanosPerSecond);
}

}  // namespace ulvane
