// The desktop program's command line, read before anything touches the display: exact, case-sensitive
// arguments, no name=value forms, a repeated option keeping its last value. Help and every mistake
// end the program with code 2 and a text that needs no display.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ulvane::app {

inline constexpr std::string_view kUsageLine =
    "usage: ulvane-app [--library <dir>] [--demo [--demo-base <dir>]] [--full] [--smoke [--smoke-out <file>]]";

struct StartOptions {
  std::optional<std::filesystem::path> library;
  bool demo = false;
  std::optional<std::filesystem::path> demo_base;
  bool full = false;
  bool smoke = false;
  std::optional<std::filesystem::path> smoke_out;
  std::optional<std::filesystem::path> mcp_exe;
  // The first install from an unpacked package, and the removal: each does only that and ends.
  bool install = false;
  bool uninstall = false;
  bool operator==(const StartOptions&) const = default;
};

// Help or a mistake: the text for standard error (no prefix); the program exits with code 2.
struct StartExit {
  std::string text;
  bool operator==(const StartExit&) const = default;
};

// `args` without the program's own path.
std::variant<StartOptions, StartExit> parse_start_args(std::span<const std::string> args);

}  // namespace ulvane::app
