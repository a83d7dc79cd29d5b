/*
 * Resolves the desktop program's folders from an environment lookup the caller passes in. The XDG
 * folders share one helper, whose empty result travels up as an empty optional, while the server
 * program's path always ends in some answer, at worst a bare name. Only the demo folder is created
 * here.
 */
#include "appkit/app_paths.hpp"

#include <system_error>

#include <fmt/format.h>

#include "appkit/demo_library.hpp"
#include "mcp_session/command_line.hpp"

namespace fs = std::filesystem;

namespace ulvane {

namespace {

constexpr const char* kMcpProgram = "ulvane-mcp";

// An XDG base folder: the variable when it holds an absolute path (XDG: a relative one is to be
// ignored), else <HOME>/<fallback>; none without either.
std::optional<fs::path> xdg_base(const platform::EnvLookup& env, const char* variable, const char* fallback) {
  // An unset, empty or relative value fails this test and falls through to HOME:
  // XDG_DATA_HOME=data with HOME=/home/u gives /home/u/.local/share.
  if (auto dir = env(variable); dir && dir->starts_with('/')) return fs::path(*dir);
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / fallback;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> install_folder(const platform::EnvLookup& env) {
  auto data = xdg_base(env, "XDG_DATA_HOME", ".local/share");
  if (!data) return std::nullopt;
  return *data / "ulvane";
}

std::optional<WebViewFolders> web_view_folders(std::string_view app_id, const platform::EnvLookup& env) {
  auto data = xdg_base(env, "XDG_DATA_HOME", ".local/share");
  auto cache = xdg_base(env, "XDG_CACHE_HOME", ".cache");
  // Both or neither: with only XDG_DATA_HOME=/d set there is no cache base, so the data folder is
  // withheld too.
  if (!data || !cache) return std::nullopt;
  return WebViewFolders{*data / app_id, *cache / app_id};
}

fs::path default_library_dir(const platform::EnvLookup& env) { return fs::path(default_library_folder(env)); }

fs::path mcp_exe_path(const platform::EnvLookup& env, const std::optional<fs::path>& program) {
  if (auto installed = install_folder(env)) {
    const fs::path candidate = *installed / "bin" / kMcpProgram;
    std::error_code ec;
    // The error_code form makes a failed lookup count as "not a file" instead of throwing, so the
    // search moves on.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  if (program && program->has_parent_path()) return program->parent_path() / kMcpProgram;
  return fs::path(kMcpProgram);
}

std::expected<fs::path, std::string> prepare_demo_library(const fs::path& demo_base) {
  const fs::path folder = demo_base / "demo-library";
  std::error_code ec;
  // A folder that already exists is no error, so a repeated call goes on to the builder.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("{} (os error {})", ec.message(), ec.value()));
  if (auto built = build_demo_library(folder); !built) return std::unexpected(std::move(built.error()));
  return folder;
}

}  // namespace ulvane
