// The date and time texts of the Idrel files, all cut from the Engine's clock. Each operation reads
// the clock once and derives every text it writes from that one reading, so the texts of one
// operation (a log line and its month file, a lease's end and its day) always agree.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/clock.hpp"
#include "core/formats/task_board.hpp"

namespace ulvane {

struct Engine;

// The clock's reading, or the one a ClockPin holds.
DateTime read_clock(const Engine& engine);

// Reads the clock once and makes every read_clock of the Engine answer that reading until it goes:
// for a call that files many texts through writers that each read the clock themselves, so that
// one call never spans two dates or two month files.
class ClockPin {
 public:
  explicit ClockPin(Engine& engine);
  ~ClockPin();
  ClockPin(const ClockPin&) = delete;
  ClockPin& operator=(const ClockPin&) = delete;
  const DateTime& now() const { return now_; }

 private:
  Engine& engine_;
  DateTime now_;
  bool pinned_here_;  // false inside another pin, which keeps its own reading
};

std::string stamp_text(const DateTime& t);    // 2026-12-14T09:05+01:00
std::string date_text(const DateTime& t);     // 2026-12-14
std::string minutes_text(const DateTime& t);  // 2026-12-14 09:05
std::string month_text(const DateTime& t);    // 2026-12

// "%Y-%m-%d %H:%M" of the reading moved on by `minutes`, at the reading's offset: a lease's end.
std::string minutes_after(const DateTime& t, std::int64_t minutes);

std::string stamp_now(const Engine& engine);
std::string today(const Engine& engine);
std::string now_minutes(const Engine& engine);

}  // namespace ulvane
