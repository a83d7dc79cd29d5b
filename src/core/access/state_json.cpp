/*
 * Reads and replaces one JSON object per named file under the engine's root. Both readers go
 * through read_state_object, which keeps an object, no usable object and a failed read apart: the
 * plain reader turns the last two into an empty object, the one for updates passes the error on.
 */
#include "core/access/state_json.hpp"

#include <fmt/format.h>

#include "core/access/core.hpp"
#include "core/base/atomic_write.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/engine.hpp"
#include "core/library/pending_writes.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

namespace {

// The file's object, none when it is missing or holds no usable object, or the read's error.
Result<std::optional<Json>> read_state_object(const Engine& engine, std::string_view name) {
  const std::string shown = state_file_ref(name);
  if (auto fault = engine.injected_fault("read", shown)) return fail(*fault);
  auto bytes = platform::read_file_bytes(state_file(engine.root(), name));
  if (!bytes) {
    if (bytes.error().not_found) return std::optional<Json>();
    return fail(disk_error(fmt::format("{} at path {}", bytes.error().text, shown)));
  }
  // Checked before parsing, because parse_json replaces bad bytes with U+FFFD and an update would
  // then write the replaced text back over the file.
  if (!is_valid_utf8(*bytes)) return fail(not_utf8_error(shown));
  auto value = parse_json(*bytes);
  if (!value || !value->is_object()) return std::optional<Json>();
  return std::optional<Json>(std::move(*value));
}

}  // namespace

Json read_state_json(const Engine& engine, std::string_view name) {
  auto object = read_state_object(engine, name);
  // The first test is for a read that worked, the second for an object found.
  return object && *object ? std::move(**object) : Json::object();
}

Result<Json> read_state_json_for_update(const Engine& engine, std::string_view name) {
  auto object = read_state_object(engine, name);
  if (!object) return fail(object.error());
  return *object ? std::move(**object) : Json::object();
}

Status write_state_json(Engine& engine, std::string_view name, const Json& value) {
  if (engine.library->read_only) return fail(CoreError::locked(std::string(kReadOnlyText)));
  return atomic_write(state_file(engine.root(), name), json_pretty(value));
}

}  // namespace ulvane
