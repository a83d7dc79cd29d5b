// The core's source of local date-time. A DateTime is an instant (seconds since 1970 UTC plus
// nanoseconds) with the UTC offset in force for it; its local date and time are the instant shifted
// by the offset. The Engine holds a Clock by shared ownership: real Libraries get the SystemClock, the
// demo Library a SettableClock that stands still until it is set or advanced.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ulvane {

struct DateTime {
  std::int64_t unix_seconds = 0;  // whole seconds since 1970-01-01T00:00:00Z (floor)
  std::uint32_t nanos = 0;        // 0 to 999,999,999 after unix_seconds
  std::int32_t offset_seconds = 0;

  bool operator==(const DateTime&) const = default;
};

// The local calendar fields of a DateTime.
struct LocalFields {
  std::int32_t year;
  std::uint32_t month, day, hour, minute, second, nanos;
};
LocalFields local_fields(const DateTime& t);

// The instant with the offset that the machine's time zone has at that instant (daylight saving
// shows). Reads the zone from TZ / the system setting as the C library does.
DateTime local_date_time(std::int64_t unix_seconds, std::uint32_t nanos);

// strftime-like: %Y %m %d %H %M %S, %z ("+hhmm"), %:z ("+hh:mm") and %%; anything else is copied.
// "%Y-%m-%dT%H:%M%:z" gives «2026-12-14T09:05+01:00».
std::string format_date_time(const DateTime& t, std::string_view pattern);
// RFC 3339: whole seconds, a fraction only when there is one (3, 6 or 9 digits, the fewest that
// hold it), then the offset as "+hh:mm" or "-hh:mm", never "Z".
std::string rfc3339(const DateTime& t);
// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" ("t" or a blank for "T", "z" for "Z").
std::optional<DateTime> parse_rfc3339(std::string_view text);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime now() const = 0;
};

class SystemClock final : public Clock {
 public:
  DateTime now() const override;
};

class SettableClock final : public Clock {
 public:
  explicit SettableClock(DateTime start) : value_(start) {}

  DateTime now() const override { return clock_now(); }
  DateTime clock_now() const;
  void set_clock(DateTime t);
  // Moves the instant by the duration; the offset stays.
  void advance_clock(std::int64_t seconds, std::int64_t nanos = 0);

 private:
  mutable std::mutex mutex_;
  DateTime value_;
};

}  // namespace ulvane
