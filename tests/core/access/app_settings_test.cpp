// settings and set_settings: the seven keys with their kinds, the first bad member in byte order,
// members of other names kept, and the read-only refusal after the argument checks.
#include <filesystem>

#include <gtest/gtest.h>

#include "admin_library.hpp"
#include "core/access/core.hpp"

namespace ulvane::admin_test {
namespace {

// Checks set_settings together with its reader, settings, on the Library's settings.json. The
// table test gives each row a new Library, optionally puts a file in place, and lets
// expect_state_change compare the reply, the file and the read, or the error and the untouched
// file. The second test uses a read-only Library to show which refusal comes first and that
// reading still works.
TEST(AppSettings, SetSettingsCases) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // settings.json before, none: no file
    Json args;
    std::optional<Json> stored;  // the object written and answered
    std::optional<CoreError> error;
  };
  // Each row has either a stored object or an error. Byte order decides which bad member is named:
  // 'Z' (0x5A) sorts before 't' (0x74), so "Zoom" is reported ahead of the null theme, while
  // "arc_intensity" comes ahead of "zoom".
  const Case cases[] = {
      {"text and boolean", std::nullopt, Json{{"theme", "dark"}, {"reduced_motion", true}},
       Json{{"reduced_motion", true}, {"theme", "dark"}}, std::nullopt},
      {"every kind, other members kept", "{\"zz_app\": [1], \"theme\": \"light\"}",
       Json{{"quality", 2}, {"arc_intensity", 0.75}, {"mini_on_top", false}, {"orb_style", "ring"},
            {"default_tab", "files"}},
       Json{{"arc_intensity", 0.75}, {"default_tab", "files"}, {"mini_on_top", false}, {"orb_style", "ring"},
            {"quality", 2}, {"theme", "light"}, {"zz_app", {1}}},
       std::nullopt},
      {"a JSON list is replaced", "[\"theme\"]", Json{{"theme", "x"}}, Json{{"theme", "x"}}, std::nullopt},
      {"an empty object creates the file", std::nullopt, Json::object(), Json::object(), std::nullopt},
      {"null value", "{\"theme\": \"light\"}", Json{{"theme", nullptr}}, std::nullopt,
       CoreError::invalid("Setting 'theme' must be text, a number or true/false.")},
      {"list value", std::nullopt, Json{{"quality", Json::array()}}, std::nullopt,
       CoreError::invalid("Setting 'quality' must be text, a number or true/false.")},
      {"unknown key beside valid ones", std::nullopt, Json{{"theme", "dark"}, {"volume", 3}}, std::nullopt,
       CoreError::invalid("Unknown setting 'volume'.")},
      {"the first in byte order is reported", std::nullopt, Json{{"theme", nullptr}, {"Zoom", 1}}, std::nullopt,
       CoreError::invalid("Unknown setting 'Zoom'.")},
      {"the first in byte order, the other way", std::nullopt, Json{{"arc_intensity", Json::object()}, {"zoom", 1}},
       std::nullopt, CoreError::invalid("Setting 'arc_intensity' must be text, a number or true/false.")},
      {"not an object", std::nullopt, Json::array({"theme"}), std::nullopt,
       CoreError::invalid("Settings must be an object.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpsLibrary lib;
    // No value leaves the file absent, which is a different starting point from a file with empty
    // content.
    if (c.file) lib.put(".ulvane/settings.json", *c.file);
    // The braces fill StateChange in order: setter, reader, reply member, file. A fatal assertion
    // inside the helper leaves only the helper, so the remaining rows still run.
    expect_state_change(lib, {"set_settings", "settings", "settings", ".ulvane/settings.json"}, c.args, c.stored,
                        c.error);
  }
}

TEST(AppSettings, ReadOnlyChecksTheArgumentsFirst) {
  OpsLibrary lib("2026-12-14T09:05:00+01:00", std::string(kReadOnlyText));
  EXPECT_EQ(admin_err(lib, "set_settings", Json{{"volume", 1}}), CoreError::invalid("Unknown setting 'volume'."));
  EXPECT_EQ(admin_err(lib, "set_settings", Json{{"theme", "dark"}}), CoreError::locked(std::string(kReadOnlyText)));
  // Neither refusal may create the file, including the one whose arguments were valid.
  EXPECT_FALSE(std::filesystem::exists(lib.root() / ".ulvane/settings.json"));
  // The file is put in place directly, past the commands, to give the read-only Library something
  // to read.
  lib.put(".ulvane/settings.json", "{\"theme\": \"light\"}");
  EXPECT_EQ(admin_ok(lib, "settings", Json::object()), (Json{{"theme", "light"}}));
}

}  // namespace
}  // namespace ulvane::admin_test
