/*
 * Turns login start on or off by writing or removing one desktop entry file, whose presence and
 * Hidden line are the whole state. The optional path from autostart_file fits straight into
 * autostart_enabled, which takes no path as off, and set_autostart, which takes it as a failure.
 */
#include "platform/autostart.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/atomic_file.hpp"

namespace ulvane::platform {

std::optional<std::filesystem::path> autostart_file(const EnvLookup& env) {
  std::filesystem::path config;
  // A variable that is set but empty counts as unset, so an empty XDG_CONFIG_HOME falls through to
  // HOME.
  if (auto x = env("XDG_CONFIG_HOME"); x && !x->empty()) config = *x;
  else if (auto h = env("HOME"); h && !h->empty()) config = std::filesystem::path(*h) / ".config";
  else return std::nullopt;
  return config / "autostart" / "ulvane.desktop";
}

std::string desktop_exec_value(std::string_view program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The second pass doubles the backslashes of the first: a dollar sign becomes \$ and then \\$,
  // and one backslash in the path ends up as four.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::optional<std::string> autostart_entry(std::string_view program) {
  // A line break would end the Exec line and turn the rest of the path into lines of its own.
  // unsigned char keeps UTF-8 bytes from 0x80 up from comparing as negative and being refused.
  for (unsigned char c : program)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return "[Desktop Entry]\nType=Application\nName=Ulvane\nExec=" + desktop_exec_value(program) +
         "\nX-GNOME-Autostart-enabled=true\n";
}

bool autostart_enabled(const std::optional<std::filesystem::path>& file) {
  if (!file) return false;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // getline leaves the \r of a CRLF file in place, and the comparison below would then miss
    // Hidden=true.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "Hidden=true") return false;
  }
  return true;
}

std::expected<void, std::string> set_autostart(bool on, const std::optional<std::filesystem::path>& file,
                                               const std::optional<std::filesystem::path>& program) {
  if (!file) return std::unexpected(std::string(kAutostartFailed));
  if (!on) {
    // A missing entry is already off; one that cannot be removed shows in the state read afterwards.
    std::error_code ec;
    std::filesystem::remove(*file, ec);
    return {};
  }
  if (!program) return std::unexpected(std::string(kAutostartFailed));
  auto entry = autostart_entry(program->string());
  if (!entry) return std::unexpected(std::string(kAutostartFailed));
  if (!replace_file(*file, *entry)) return std::unexpected(std::string(kAutostartFailed));
  return {};
}

}  // namespace ulvane::platform
