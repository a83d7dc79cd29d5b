/*
 * Formats every text from a DateTime, which comes from the pinned reading when there is one and
 * from the library's clock otherwise.
 */
#include "core/ops/dates.hpp"

#include "core/library/engine.hpp"

namespace ulvane {

DateTime read_clock(const Engine& engine) {
  return engine.pinned_now ? *engine.pinned_now : engine.library->clock->now();
}

// pinned_here_ is settled before the body sets the pin; taken afterwards it would be false even
// for the outermost pin, and the destructor would never clear it.
ClockPin::ClockPin(Engine& engine)
    : engine_(engine), now_(read_clock(engine)), pinned_here_(!engine.pinned_now) {
  engine_.pinned_now = now_;
}

ClockPin::~ClockPin() {
  if (pinned_here_) engine_.pinned_now.reset();
}

std::string stamp_text(const DateTime& t) { return format_date_time(t, "%Y-%m-%dT%H:%M%:z"); }
std::string date_text(const DateTime& t) { return format_date_time(t, "%Y-%m-%d"); }
std::string minutes_text(const DateTime& t) { return format_date_time(t, "%Y-%m-%d %H:%M"); }
std::string month_text(const DateTime& t) { return format_date_time(t, "%Y-%m"); }

std::string minutes_after(const DateTime& t, std::int64_t minutes) {
  DateTime later = t;
  // Moving the seconds lets the date roll over: 45 minutes after 2026-12-14 23:30 is 2026-12-15
  // 00:15.
  later.unix_seconds += minutes * 60;
  return minutes_text(later);
}

std::string stamp_now(const Engine& engine) { return stamp_text(read_clock(engine)); }
std::string today(const Engine& engine) { return date_text(read_clock(engine)); }
std::string now_minutes(const Engine& engine) { return minutes_text(read_clock(engine)); }

}  // namespace ulvane
