#include "appkit/app_paths.hpp"

#include <system_error>

#include <fmt/format.h>

#include "appkit/demo_library.hpp"
#include "mcp_session/command_line.hpp"

namespace fs = std::filesystem;

namespace ulvane {

namespace {

constexpr const char* kMcpProgram = "ulvane-mcp";

}  // namespace

std::optional<fs::path> install_folder(const platform::EnvLookup& env) {
  // XDG: a relative XDG_DATA_HOME is to be ignored.
  if (auto data = env("XDG_DATA_HOME"); data && data->starts_with('/')) return fs::path(*data) / "ulvane";
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "share" / "ulvane";
  return std::nullopt;
}

fs::path default_library_dir(const platform::EnvLookup& env) { return fs::path(default_library_folder(env)); }

fs::path mcp_exe_path(const platform::EnvLookup& env, const std::optional<fs::path>& program) {
  if (auto installed = install_folder(env)) {
    const fs::path candidate = *installed / "bin" / kMcpProgram;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  if (program && program->has_parent_path()) return program->parent_path() / kMcpProgram;
  return fs::path(kMcpProgram);
}

std::expected<fs::path, std::string> prepare_demo_library(const fs::path& demo_base) {
  const fs::path folder = demo_base / "demo-library";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("{} (os error {})", ec.message(), ec.value()));
  if (auto built = build_demo_library(folder); !built) return std::unexpected(std::move(built.error()));
  return folder;
}

}  // namespace ulvane
