/*
 * Reads and changes one stored JSON object of display settings. An update loads the object, checks
 * and merges the arguments into that copy, then writes it back whole.
 */
#include "core/access/app_settings.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/access/state_json.hpp"
#include "core/formats/library_layout.hpp"

namespace ulvane {

namespace {

constexpr std::array<std::string_view, 7> kSettingKeys = {
    "theme", "quality", "orb_style", "default_tab", "mini_on_top", "arc_intensity", "reduced_motion"};

Status check_setting(const std::string& key, const Json& value) {
  if (std::find(kSettingKeys.begin(), kSettingKeys.end(), key) == kSettingKeys.end()) {
    return fail(CoreError::invalid(fmt::format("Unknown setting '{}'.", key)));
  }
  // Null, arrays and objects are refused, so a stored key can't be cleared by sending null.
  if (!value.is_string() && !value.is_number() && !value.is_boolean()) {
    return fail(CoreError::invalid(fmt::format("Setting '{}' must be text, a number or true/false.", key)));
  }
  return {};
}

}  // namespace

Json app_settings(const Engine& engine) { return read_state_json(engine, kSettingsJson); }

Result<Json> set_app_settings(Engine& engine, const Json& args) {
  // Loaded before the arguments are looked at, so a failed read is reported ahead of a bad
  // argument.
  auto settings = read_state_json_for_update(engine, kSettingsJson);
  if (!settings) return fail(settings.error());
  if (!args.is_object()) return fail(CoreError::invalid("Settings must be an object."));
  // The object's own order is byte order of keys, the order in which the first fault is reported.
  for (const auto& [key, value] : args.items()) {
    // With {"quality": "high", "zoom": 1}, `quality` reaches the copy, then `zoom` fails and the
    // copy is dropped unwritten.
    if (auto ok = check_setting(key, value); !ok) return fail(ok.error());
    (*settings)[key] = value;
  }
  if (auto written = write_state_json(engine, kSettingsJson, *settings); !written) return fail(written.error());
  return Json{{"ok", true}, {"settings", std::move(*settings)}};
}

}  // namespace ulvane
