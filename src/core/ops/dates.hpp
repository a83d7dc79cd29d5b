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

DateTime read_clock(const Engine& engine);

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
