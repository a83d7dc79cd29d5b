// What opening a Library can be given from outside: the Engine's timings and hooks, the pipe's time
// limits, the writer thread's stack, a hook run before every tool call on the writer thread (what
// it throws is handled as a fault of that job) and one run by a writer's open as soon as it holds the
// lock (a holder slow to open its Library, for the tests of those who wait for it). The defaults are the programs' own and every hook is
// empty there; tests pass short timings and fill the hooks.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/access/pipe_protocol.hpp"
#include "core/library/engine_options.hpp"

namespace ulvane {

struct AccessOptions {
  EngineOptions engine;
  PipeTimings pipe;
  std::size_t writer_stack = 2u << 20;
  std::function<void(std::string_view tool)> before_call;
  std::function<void()> after_lock_taken;
};

}  // namespace ulvane
