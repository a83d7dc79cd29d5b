// ConnectError: the one error of AI tool connection, and the text a person reads for it. Every text
// says what went wrong and whether anything was written.
#pragma once

#include <filesystem>
#include <string>

namespace ulvane::connect {

struct ConnectError {
  enum class Kind { Unreadable, NotInstalled, Other, Safety };
  Kind kind = Kind::Other;
  std::filesystem::path path;  // Unreadable and NotInstalled: the configuration file
  std::string text;            // Unreadable, Safety: the reason; Other: the whole message

  static ConnectError unreadable(std::filesystem::path p, std::string reason) {
    return {Kind::Unreadable, std::move(p), std::move(reason)};
  }
  static ConnectError not_installed(std::filesystem::path p) { return {Kind::NotInstalled, std::move(p), {}}; }
  static ConnectError other(std::string message) { return {Kind::Other, {}, std::move(message)}; }
  static ConnectError safety(std::string reason) { return {Kind::Safety, {}, std::move(reason)}; }

  bool operator==(const ConnectError&) const = default;
};

std::string connect_error_message(const ConnectError& e);

// A path as text for messages and records: bytes that are not UTF-8 read as U+FFFD.
std::string path_text(const std::filesystem::path& p);

}  // namespace ulvane::connect
