// What a connect or an undo takes from outside besides its arguments: the clock that stamps backups
// and log records, and a hook run just before a configuration file is checked once more and then
// replaced or deleted (tests change the file there, as an AI tool rewriting it would). Empty by default.
#pragma once

#include <filesystem>
#include <functional>

#include "core/base/clock.hpp"

namespace ulvane::connect {

struct ConnectHooks {
  const Clock* clock = nullptr;  // the system clock when none
  std::function<void(const std::filesystem::path&)> before_replace;

  const Clock& clock_or_system() const;
  void on_before_replace(const std::filesystem::path& file) const {
    if (before_replace) before_replace(file);
  }
};

// How often a connect or an undo plans again when the file changed under it, before it gives up.
inline constexpr int kEditRounds = 3;

}  // namespace ulvane::connect
