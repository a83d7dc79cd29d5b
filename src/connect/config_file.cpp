/*
 * Reads, replaces and identifies configuration files for the connect code, turning failures into
 * ConnectError values. A missing file is a normal result of reading, kept apart from an empty file
 * both there and in the hash. Writing ends with a second read, so success means the new bytes were
 * seen at the path.
 */
#include "connect/config_file.hpp"

#include <fmt/format.h>

#include "core/base/ascii_case.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/text.hpp"
#include "platform/file_read.hpp"

namespace ulvane::connect {

ConnectError connect_disk_error(std::string_view error_text) {
  return ConnectError::other(fmt::format("Disk error: {}.", error_text));
}

ConnectError connect_disk_error(const std::error_code& ec) { return connect_disk_error(ec.message()); }

std::expected<std::optional<std::string>, ConnectError> read_config(const fs::path& path) {
  auto bytes = platform::read_file_bytes(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().not_found) return std::optional<std::string>();
  return std::unexpected(connect_disk_error(bytes.error().text));
}

std::expected<void, ConnectError> write_config(const fs::path& path, std::string_view text) {
  fs::path target = path;
  std::error_code ec;
  // A link whose target is missing fails in canonical and returns a disk error before anything is
  // written.
  if (fs::is_symlink(path, ec)) {
    target = fs::canonical(path, ec);
    if (ec) return std::unexpected(connect_disk_error(ec));
  }
  if (auto written = atomic_write(target, text, FileAccess::keep); !written) {
    return std::unexpected(ConnectError::other(core_error_display(written.error())));
  }
  // Reads through the path the caller gave, not the resolved target, so the link is proven to lead
  // to the new text.
  auto back = platform::read_file_bytes(path);
  if (!back) return std::unexpected(connect_disk_error(back.error().text));
  if (*back != text) return std::unexpected(ConnectError::other(path_text(path) + " didn't read back as written."));
  return {};
}

std::string content_hash(std::string_view bytes) { return sha256_hex(bytes); }

// An empty file has a real hash; the word for no file can't equal one, as it isn't hex.
std::string content_hash(const std::optional<std::string>& bytes) {
  return bytes ? content_hash(std::string_view(*bytes)) : std::string(kMissingHash);
}

bool same_path(const Json& value, const fs::path& path) {
  // The type test must come first: get_ref throws on a value that isn't a string, such as null.
  return value.is_string() && ascii_iequals(value.get_ref<const std::string&>(), path_text(path));
}

std::expected<void, ConnectError> require_utf8_path(const fs::path& path) {
  if (is_valid_utf8(path.native())) return {};
  return std::unexpected(ConnectError::other(
      path_text(path) +
      " isn't UTF-8, so Ulvane can't write it into a config file or the connect log. Nothing was written."));
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  // Anything but a folder counts, so a device or pipe does too; a dangling link doesn't.
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool folder_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

}  // namespace ulvane::connect
