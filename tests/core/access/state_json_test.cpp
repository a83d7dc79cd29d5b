// The state JSON files as bytes: pretty with 2 spaces, keys in byte order, no final newline; what a
// missing, damaged or unreadable file reads as; and that a file that could not be read is never
// rewritten from what little was seen.
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "admin_library.hpp"
#include "core/access/core.hpp"
#include "core/access/state_json.hpp"

namespace ulvane::admin_test {
namespace {

TEST(StateJson, GoldenTextsOfBothFiles) {
  OpsLibrary lib;
  lib.ok("idrel_create", Json{{"title", "Site"}});
  admin_ok(lib, "set_settings", Json{{"theme", "dark"}, {"arc_intensity", 0.5}, {"reduced_motion", true}});
  EXPECT_EQ(lib.file(".ulvane/settings.json"),
            "{\n  \"arc_intensity\": 0.5,\n  \"reduced_motion\": true,\n  \"theme\": \"dark\"\n}");
  admin_ok(lib, "set_style", Json{{"style", "glass"}, {"idrel", "site"}, {"seed", 42}});
  admin_ok(lib, "set_style", Json{{"style", "gold"}});
  EXPECT_EQ(lib.file(".ulvane/styles.json"),
            "{\n  \"default\": \"gold\",\n  \"idrels\": {\n    \"site\": \"glass\"\n  },\n  \"seeds\": {\n"
            "    \"site\": 42\n  }\n}");
  admin_ok(lib, "set_settings", Json::object());
  EXPECT_EQ(lib.file(".ulvane/settings.json"),
            "{\n  \"arc_intensity\": 0.5,\n  \"reduced_motion\": true,\n  \"theme\": \"dark\"\n}");
}

TEST(StateJson, WhatAFileReadsAs) {
  OpsLibrary lib;
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    Json read;
  };
  const Case cases[] = {
      {"missing", std::nullopt, Json::object()},
      {"a list", "[1, 2]", Json::object()},
      {"not JSON", "{\"theme\": ", Json::object()},
      {"not UTF-8", "{\"theme\": \"caf\xE9\"}", Json::object()},
      {"an object", "{\"z\": 1, \"a\": {\"b\": null}}", Json{{"a", {{"b", nullptr}}}, {"z", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(lib.root() / ".ulvane/styles.json");
    if (c.text) lib.put(".ulvane/styles.json", *c.text);
    EXPECT_EQ(read_state_json(lib.engine(), "styles.json"), c.read);
    EXPECT_EQ(admin_ok(lib, "styles", Json::object()), c.read);
  }
}

TEST(StateJson, AFileThatCannotBeReadIsNeverRewritten) {
  OpsLibrary lib;
  lib.ok("idrel_create", Json{{"title", "Site"}});
  const std::string settings = "{\n  \"mine\": 1,\n  \"theme\": \"dark\"\n}";
  const std::string styles = "{\n  \"default\": \"gold\"\n}";
  lib.put(".ulvane/settings.json", settings);
  lib.put(".ulvane/styles.json", styles);
  // Root reads any file whatever its mode: the read fails through the test hook instead.
  lib.engine().options.fault = [](std::string_view step, std::string_view path) -> std::optional<CoreError> {
    if (step == "read") return disk_error(fmt::format("Input/output error at path {}", path));
    return std::nullopt;
  };
  EXPECT_EQ(admin_ok(lib, "settings", Json::object()), Json::object());
  EXPECT_EQ(admin_ok(lib, "styles", Json::object()), Json::object());
  EXPECT_EQ(admin_err(lib, "set_settings", Json{{"quality", "high"}}),
            disk_error("Input/output error at path .ulvane/settings.json"));
  EXPECT_EQ(admin_err(lib, "set_style", Json{{"style", "glass"}, {"idrel", "site"}}),
            disk_error("Input/output error at path .ulvane/styles.json"));
  EXPECT_EQ(lib.file(".ulvane/settings.json"), settings);
  EXPECT_EQ(lib.file(".ulvane/styles.json"), styles);

  // Text that is not UTF-8 is not rebuilt either; text that is not JSON is replaced.
  lib.engine().options.fault = nullptr;
  lib.put(".ulvane/settings.json", "{\"theme\": \"caf\xE9\"}");
  EXPECT_EQ(admin_err(lib, "set_settings", Json{{"quality", "high"}}).kind, ErrorKind::invalid);
  EXPECT_EQ(lib.file(".ulvane/settings.json"), "{\"theme\": \"caf\xE9\"}");
  lib.put(".ulvane/settings.json", "{\"theme\": ");
  EXPECT_EQ(admin_ok(lib, "set_settings", Json{{"quality", "high"}})["settings"], (Json{{"quality", "high"}}));
}

TEST(StateJson, ReadOnlyWritesAreLockedWithTheReadOnlyText) {
  OpsLibrary lib("2026-12-14T09:05:00+01:00", "some other message");
  EXPECT_EQ(write_state_json(lib.engine(), "settings.json", Json::object()),
            Status(fail(CoreError::locked(std::string(kReadOnlyText)))));
  EXPECT_FALSE(std::filesystem::exists(lib.root() / ".ulvane/settings.json"));
}

}  // namespace
}  // namespace ulvane::admin_test
