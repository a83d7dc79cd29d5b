/*
 * Reads files as text in two ways: one keeps a missing, an unreadable and a non-UTF-8 file apart,
 * the other folds a missing or unreadable file into the empty text.
 */
#include "core/ops/file_text.hpp"

#include <fmt/format.h>

#include "core/base/json_text.hpp"
#include "core/library/engine.hpp"
#include "core/library/pending_writes.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

Result<std::optional<std::string>> read_disk_text(const std::filesystem::path& file, std::string_view shown) {
  auto bytes = platform::read_file_bytes(file);
  if (!bytes) {
    // A missing file is a success that holds no text, so callers must test the optional as well as
    // the Result.
    if (bytes.error().not_found) return std::optional<std::string>();
    return fail(disk_error(fmt::format("{} at path {}", bytes.error().text, shown)));
  }
  if (!is_valid_utf8(*bytes)) return fail(not_utf8_read_error(shown));
  return std::optional<std::string>(std::move(*bytes));
}

std::string read_library_text(const Engine& engine, std::string_view lib_path) {
  auto bytes = read_library_bytes(engine, lib_path);
  return bytes && *bytes ? std::move(**bytes) : std::string();
}

}  // namespace ulvane
