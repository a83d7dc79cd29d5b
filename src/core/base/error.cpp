/*
 * Maps error kinds to their wire names and back, and builds the fixed display texts.
 */
#include "core/base/error.hpp"

#include <array>

#include <fmt/format.h>

namespace ulvane {

namespace {
// The order must be that of the ErrorKind enumerators, since both directions use the position as
// the kind's value.
constexpr std::array<std::string_view, 6> kKindNames = {"not_found", "invalid", "conflict",
                                                        "refused",   "locked",  "internal"};
}

std::string_view error_kind_name(ErrorKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

bool error_kind_from_name(std::string_view name, ErrorKind& out) {
  // Names match exactly, case included, and `out` is left untouched when none does.
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) {
      out = static_cast<ErrorKind>(i);
      return true;
    }
  }
  return false;
}

std::string core_error_display(const CoreError& e) {
  // make_conflict leaves `message` empty, so the text is built from the conflict's fields; the
  // current text and the diff stay out of it.
  if (e.kind == ErrorKind::conflict) {
    return fmt::format(
        "Conflict: {}#{} changed since you read it. Nothing was written. Merge your change into the "
        "current text and retry with base_hash {}.",
        e.conflict.path, e.conflict.section, e.conflict.current_hash);
  }
  return e.message;
}

CoreError disk_error(std::string_view what) {
  return CoreError::internal(
      fmt::format("Disk error: {}. Check the library folder is writable and retry.", what));
}

CoreError history_error(std::string_view message) {
  // The template adds the full stop, so `message` should come without one.
  return CoreError::internal(fmt::format("History error: {}.", message));
}

CoreError index_error(std::string_view sqlite_text) {
  return CoreError::internal(fmt::format("Search index error: {}.", sqlite_text));
}

}  // namespace ulvane
