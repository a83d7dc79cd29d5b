/*
 * Checks the conversions between an instant and its RFC 3339 text, and the two clocks that hand
 * out such instants. A DateTime carries Unix seconds, nanoseconds and a zone offset, so the tests
 * compare both the instant and the local text made from it. Zone tests set TZ through ZoneGuard,
 * which must live as long as the conversions it is meant for. The other tests take their offset
 * from the parsed text and need no guard.
 */
#include "core/base/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <tuple>

namespace ulvane {
namespace {

// Sets TZ for one test and puts the old value back afterwards.
class ZoneGuard {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. tzset
  // makes the C library take up the new zone.
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // A TZ that was absent is removed again, not set to some value, so the process falls back to the
  // system's own zone.
  ~ZoneGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Text that does not parse fails the test but still yields a default DateTime, so the remaining
// checks run.
DateTime at(std::string_view text) {
  auto t = parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(DateTime{});
}

TEST(Clock, LocalTimeCarriesTheZoneOffset) {
  struct Case {
    const char* zone;
    const char* utc;
    const char* want;
  };
  // The first two rows cross midnight in opposite directions: 20:00 plus 5:30 is 01:30 the next
  // day, and 05:00 less 9:30 is 19:30 the day before.
  const Case cases[] = {
      {"Asia/Kolkata", "2026-01-15T20:00:00Z", "2026-01-16T01:30:00+05:30"},
      {"Pacific/Marquesas", "2026-01-15T05:00:00Z", "2026-01-14T19:30:00-09:30"},
      {"America/New_York", "2026-01-15T12:00:00Z", "2026-01-15T07:00:00-05:00"},
      {"America/New_York", "2026-07-15T12:00:00Z", "2026-07-15T08:00:00-04:00"},  // daylight saving
      {"UTC", "2026-07-15T12:00:00Z", "2026-07-15T12:00:00+00:00"},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    const DateTime utc = at(c.utc);
    const DateTime local = local_date_time(utc.unix_seconds, utc.nanos);
    EXPECT_EQ(local.unix_seconds, utc.unix_seconds) << c.zone;
    EXPECT_EQ(rfc3339(local), c.want) << c.zone;
  }
}

TEST(Clock, SystemClockReadsNowInTheLocalZone) {
  // Offsets are in seconds: 5.5 hours is 19800. A 0 marks the zone whose offset depends on the
  // season, not an offset of zero.
  for (const auto& [zone, offset, suffix] : {std::tuple{"Asia/Kolkata", 19800, "+05:30"},
                                             std::tuple{"America/St_Johns", 0, ""},
                                             std::tuple{"Pacific/Marquesas", -34200, "-09:30"}}) {
    ZoneGuard guard(zone);
    const auto before = std::chrono::system_clock::now();
    const DateTime now = SystemClock{}.now();
    const auto after = std::chrono::system_clock::now();
    using std::chrono::seconds;
    // Both bounds are floored because unix_seconds holds whole seconds: a clock read at 10.95
    // gives 10, which would fail against an unfloored 10.9.
    EXPECT_GE(now.unix_seconds, std::chrono::floor<seconds>(before).time_since_epoch().count());
    EXPECT_LE(now.unix_seconds, std::chrono::floor<seconds>(after).time_since_epoch().count());
    if (offset != 0) {
      EXPECT_EQ(now.offset_seconds, offset) << zone;
      EXPECT_TRUE(rfc3339(now).ends_with(suffix)) << rfc3339(now);
    } else {
      // Newfoundland: -03:30 in winter, -02:30 in summer.
      EXPECT_TRUE(now.offset_seconds == -12600 || now.offset_seconds == -9000) << now.offset_seconds;
    }
  }
}

TEST(Clock, Formats) {
  const DateTime t = at("2026-12-14T09:05:07+01:00");
  EXPECT_EQ(format_date_time(t, "%Y-%m-%dT%H:%M%:z"), "2026-12-14T09:05+01:00");
  EXPECT_EQ(format_date_time(t, "%Y-%m-%d %H:%M"), "2026-12-14 09:05");
  EXPECT_EQ(format_date_time(t, "%Y-%m"), "2026-12");
  EXPECT_EQ(format_date_time(t, "%H:%M:%S %z 100%%"), "09:05:07 +0100 100%");
  // The instant is 1799 seconds after the epoch, but less 1800 of offset the local count is -1, so
  // the date must round down into 1969. The minus sign must also survive an hour part of 00.
  EXPECT_EQ(format_date_time(at("1969-12-31T23:59:59-00:30"), "%Y-%m-%d %H:%M:%S%:z"),
            "1969-12-31 23:59:59-00:30");

  struct Case {
    const char* in;
    const char* out;
  };
  // Fractions print as three, six or nine digits, the fewest that lose nothing, and a tenth digit
  // is cut off. Lower-case t and z and a space are read too, and Z is written as +00:00.
  const Case round_trips[] = {
      {"2026-03-04T09:15:00+01:00", "2026-03-04T09:15:00+01:00"},
      {"2026-03-04T09:15:00.5Z", "2026-03-04T09:15:00.500+00:00"},
      {"2026-03-04T09:15:00.000250-03:30", "2026-03-04T09:15:00.000250-03:30"},
      {"2026-03-04t09:15:00.123456789+05:30", "2026-03-04T09:15:00.123456789+05:30"},
      {"2026-03-04 09:15:00.1234567891z", "2026-03-04T09:15:00.123456789+00:00"},
      {"2024-02-29T23:59:59-12:00", "2024-02-29T23:59:59-12:00"},
  };
  for (const auto& c : round_trips) EXPECT_EQ(rfc3339(at(c.in)), c.out) << c.in;
  EXPECT_EQ(at("2026-01-01T00:00:00+05:30").unix_seconds, at("2025-12-31T18:30:00Z").unix_seconds);

  // Among the refused: no offset, 29 February outside a leap year, hour 24, a point without
  // digits, an offset without its colon and a trailing space.
  for (const char* bad : {"", "2026-03-04", "2026-03-04T09:15:00", "2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z",
                          "2026-03-04T24:00:00Z", "2026-03-04T09:15:00.Z", "2026-03-04T09:15:00+0100",
                          "2026-03-04T09:15:00Z ", "2026-3-04T09:15:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

TEST(Clock, SettableClockStandsStillUntilMoved) {
  SettableClock clock(at("2026-10-14T09:10:00-04:00"));
  // 259200 seconds are three days; the offset stays as it was.
  clock.advance_clock(259200);
  EXPECT_EQ(rfc3339(clock.now()), "2026-10-17T09:10:00-04:00");
  EXPECT_EQ(clock.now(), clock.clock_now());

  clock.set_clock(at("2026-10-17T15:10:00+02:00"));
  EXPECT_EQ(clock.now().offset_seconds, 7200);
  EXPECT_EQ(rfc3339(clock.now()), "2026-10-17T15:10:00+02:00");

  // Nanoseconds beyond one second carry over: 1.5 billion move the clock by 1.5 seconds.
  clock.advance_clock(0, 1'500'000'000);
  EXPECT_EQ(rfc3339(clock.now()), "2026-10-17T15:10:01.500+02:00");
  // From 01.500, taking 600 million nanoseconds leaves -100 million, so one more second is
  // borrowed: 15:10:01.5 less 2.6 is 15:09:58.9.
  clock.advance_clock(-2, -600'000'000);
  EXPECT_EQ(rfc3339(clock.now()), "2026-10-17T15:09:58.900+02:00");
}

}  // namespace
}  // namespace ulvane
