// What opening a Library can be given from outside: the Engine's timings and hooks, the pipe's time
// limits, the writer thread's stack and a hook run before every tool call on the writer thread (what
// it throws is handled as a fault of that job). The defaults are the programs' own and every hook is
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
};

}  // namespace ulvane
