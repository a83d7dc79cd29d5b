// The timings that tests give the writer and the pipe: the programs' rules on a short clock, so the
// time-out tests run fast.
#pragma once

#include <chrono>

#include "core/access/access_options.hpp"
#include "core/access/pipe_protocol.hpp"
#include "core/library/engine_options.hpp"

namespace ulvane::testing {

inline EngineOptions fast_engine_options() {
  using std::chrono::milliseconds;
  EngineOptions o;
  o.batch_window = milliseconds(250);
  o.batch_max_writes = 8;
  o.commit_retry_first = milliseconds(250);
  o.commit_retry_max = milliseconds(3000);
  return o;
}

inline PipeTimings fast_pipe_timings() {
  using std::chrono::milliseconds;
  PipeTimings t;
  t.frame_body = milliseconds(1000);
  t.reply_write = milliseconds(1000);
  t.request_send = milliseconds(1000);
  t.answer = milliseconds(12000);
  t.busy_window = milliseconds(500);
  t.holder_start = milliseconds(2000);
  t.holder_open = milliseconds(3500);
  return t;
}

inline AccessOptions fast_access_options() {
  AccessOptions o;
  o.engine = fast_engine_options();
  o.pipe = fast_pipe_timings();
  return o;
}

}  // namespace ulvane::testing
