// A temporary profile (home and ~/.config) and Library for connect tests, with a clock that stands
// still unless a test moves it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "connect/ai_tools.hpp"
#include "connect/connect_hooks.hpp"
#include "core/base/clock.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane::connect::testing_support {

namespace fs = std::filesystem;

struct ProfileFixture {
  ulvane::testing::TempDir dir;
  Profile profile{dir / "home", dir / "home" / ".config", false};
  ServerTarget target{dir / "bin" / "ulvane-mcp", dir / "Library"};
  SettableClock clock{local_date_time(1772460187, 0)};  // 2026-03-02, the same second throughout
  ConnectHooks hooks{&clock, {}};

  ProfileFixture() {
    fs::create_directories(profile.appdata);
    fs::create_directories(target.exe.parent_path());
    std::ofstream(target.exe) << "#!/bin/sh\n";
    fs::create_directories(target.library);
  }

  static void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& p) { return ulvane::testing::read_file_bytes(p); }
};

}  // namespace ulvane::connect::testing_support
