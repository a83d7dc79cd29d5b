// The focus fixture Library (Idrels web and api) copied into a fresh real Library, its index built,
// with the Engine clock at 2026-12-14 09:05 (+01:00) and a monotonic clock the test moves.
#pragma once

#include <filesystem>

#include "core/ops/ops_library.hpp"

namespace ulvane::ops_test {

class FocusLibrary : public OpsLibrary {
 public:
  FocusLibrary() {
    std::filesystem::copy(std::filesystem::path(ULVANE_FIXTURES) / "focus-library/projects", root() / "projects",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(engine().index->rebuild_index(root()));
    engine().options.monotonic_now = [this] { return mono_; };
  }
  void idle(std::chrono::seconds s) { mono_ += s; }

 private:
  MonoTime mono_ = MonoTime{} + std::chrono::hours(1000);
};

}  // namespace ulvane::ops_test
