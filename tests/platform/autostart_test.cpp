/*
 * Covers the desktop entry that starts the app at login: how the program path is quoted, where the
 * file goes, and switching it on and off. The file itself is the only state, so set_autostart
 * writes or removes it and autostart_enabled reads it back. Refusals are compared by their
 * message.
 */
#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include "support/fs_temp_dir.hpp"

namespace ulvane::platform {
namespace {

// Success gives an empty string, so an unexpected success shows up as a plain text mismatch.
template <class E>
std::string error_of(const E& e) {
  return e ? std::string() : e.error();
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Autostart, ExecValueEscapes) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/opt/ulvane/ulvane_app", R"("/opt/ulvane/ulvane_app")"},
      {"/home/a b/ulvane_app", R"("/home/a b/ulvane_app")"},
      {R"(/x"y)", R"("/x\\"y")"},
      {"/x$HOME", R"("/x\\$HOME")"},
      {"/x`id`", R"("/x\\`id\\`")"},
      {"/100%/app", R"("/100%%/app")"},
      {R"(/back\slash)", R"("/back\\\\slash")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.path), c.want) << c.path;
}

TEST(Autostart, PlaceFromTheEnvironment) {
  auto env = [](std::optional<std::string> xdg, std::optional<std::string> home) {
    return [=](const char* name) -> std::optional<std::string> {
      return std::string(name) == "XDG_CONFIG_HOME" ? xdg : std::string(name) == "HOME" ? home : std::nullopt;
    };
  };
  EXPECT_EQ(autostart_file(env("/c", "/h")), std::filesystem::path("/c/autostart/ulvane.desktop"));
  // An empty XDG_CONFIG_HOME counts as unset, so the place falls back to HOME.
  EXPECT_EQ(autostart_file(env("", "/h")), std::filesystem::path("/h/.config/autostart/ulvane.desktop"));
  EXPECT_EQ(autostart_file(env(std::nullopt, std::nullopt)), std::nullopt);
}

TEST(Autostart, OnOffAndHidden) {
  ulvane::testing::TempDir dir;
  // The test makes neither folder, so switching on has to create both.
  auto file = dir.path() / "config" / "autostart" / "ulvane.desktop";
  EXPECT_FALSE(autostart_enabled(file));
  ASSERT_TRUE(set_autostart(true, file, std::filesystem::path("/opt/u app/ulvane_app")));
  EXPECT_TRUE(autostart_enabled(file));
  EXPECT_EQ(read_all(file),
            "[Desktop Entry]\nType=Application\nName=Ulvane\nExec=\"/opt/u app/ulvane_app\"\n"
            "X-GNOME-Autostart-enabled=true\n");
  // A desktop that hides an entry keeps it off.
  std::ofstream(file, std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(autostart_enabled(file));
  // The second round finds no file and must succeed too. Switching off needs no program path.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(set_autostart(false, file, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

TEST(Autostart, RefusedPathsWriteNothing) {
  ulvane::testing::TempDir dir;
  auto file = dir.path() / "autostart" / "ulvane.desktop";
  // A newline would end the Exec line and let the rest of the path be read as another key, so
  // control characters are refused before anything is written.
  for (std::string bad : {std::string("/x\ny"), std::string("/x\ty"), std::string("/x\x7fy")}) {
    EXPECT_EQ(error_of(set_autostart(true, file, std::filesystem::path(bad))), "Couldn't change the startup setting.");
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  EXPECT_EQ(error_of(set_autostart(true, std::nullopt, std::filesystem::path("/x"))),
            "Couldn't change the startup setting.");
  // A folder in the place of the file cannot be replaced.
  std::filesystem::create_directories(file);
  EXPECT_EQ(error_of(set_autostart(true, file, std::filesystem::path("/x"))), "Couldn't change the startup setting.");
}

}  // namespace
}  // namespace ulvane::platform
