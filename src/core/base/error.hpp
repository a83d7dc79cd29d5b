// CoreError: the one error type of the Library core. Every fallible core operation returns
// std::expected<T, CoreError>; the error carries its own user-facing text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ulvane {

enum class ErrorKind { not_found, invalid, conflict, refused, locked, internal };

// Wire name of a kind ("not_found", "invalid", ...): the `error` member of the tool error object.
std::string_view error_kind_name(ErrorKind kind);
// The kind of a wire name, or false when the name is not one of the six.
bool error_kind_from_name(std::string_view name, ErrorKind& out);

struct ConflictInfo {
  std::string path;
  std::string section;
  std::string current;
  std::string current_hash;
  std::string diff;

  bool operator==(const ConflictInfo&) const = default;
};

struct CoreError {
  ErrorKind kind = ErrorKind::internal;
  std::string message;    // every kind but conflict: the complete display text
  ConflictInfo conflict;  // conflict only

  static CoreError not_found(std::string m) { return {ErrorKind::not_found, std::move(m), {}}; }
  static CoreError invalid(std::string m) { return {ErrorKind::invalid, std::move(m), {}}; }
  static CoreError refused(std::string m) { return {ErrorKind::refused, std::move(m), {}}; }
  static CoreError locked(std::string m) { return {ErrorKind::locked, std::move(m), {}}; }
  static CoreError internal(std::string m) { return {ErrorKind::internal, std::move(m), {}}; }
  static CoreError make_conflict(ConflictInfo c) { return {ErrorKind::conflict, {}, std::move(c)}; }

  bool operator==(const CoreError&) const = default;
};

template <class T>
using Result = std::expected<T, CoreError>;
using Status = std::expected<void, CoreError>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

// The user-facing text; a conflict uses its fixed template, every other kind its message unchanged.
std::string core_error_display(const CoreError& e);

// "Disk error: <what>. Check the library folder is writable and retry."
CoreError disk_error(std::string_view what);
// "History error: <message>." (only the repository's message, no class or code).
CoreError history_error(std::string_view message);
// "Search index error: <sqlite text>."
CoreError index_error(std::string_view sqlite_text);

}  // namespace ulvane
