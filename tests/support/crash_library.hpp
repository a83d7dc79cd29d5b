// What the crash tests share: a Library with the Idrel "Site" made through a real open, and access
// options whose crash hook ends the process the nth time the write reaches a named place.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/access/core.hpp"
#include "core/base/caller.hpp"
#include "support/test_timings.hpp"

namespace ulvane::testing {

inline constexpr int kCrashExit = 86;

inline void create_site(const std::filesystem::path& library) {
  auto core = open_library(library, fast_access_options());
  ASSERT_TRUE(core);
  ASSERT_TRUE(submit_call(**core, "idrel_create", {{"title", "Site"}}, caller_new("Claude Code")));
}

inline AccessOptions crash_options(std::string point, int nth) {
  AccessOptions o = fast_access_options();
  o.engine.crash = [point = std::move(point), left = nth](std::string_view at) mutable {
    if (at == point && --left == 0) std::_Exit(kCrashExit);
  };
  return o;
}

}  // namespace ulvane::testing
