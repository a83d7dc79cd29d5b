// The places the desktop program starts from: its default Library (the same one ulvane-mcp uses),
// the MCP server program its connections launch, and the built demo Library folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace ulvane {

// ~/Documents/Ulvane (HOME, else "."); neither made nor checked.
std::filesystem::path default_library_dir(const platform::EnvLookup& env = platform::environment_variable);

// The install folder R of the programs: $XDG_DATA_HOME/ulvane (a relative XDG_DATA_HOME is ignored),
// else ~/.local/share/ulvane; none when neither variable gives one. R/versions/<v>/ holds each
// installed version and R/bin links to the one in use; the self-updater installs there.
std::optional<std::filesystem::path> install_folder(const platform::EnvLookup& env = platform::environment_variable);

// The web view's per-user folders, named by the application identifier: data in $XDG_DATA_HOME/<id>
// (else ~/.local/share/<id>), caches in $XDG_CACHE_HOME/<id> (else ~/.cache/<id>); a relative XDG
// variable is ignored. None without HOME or the variables: the web view then keeps nothing on disk.
struct WebViewFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};
std::optional<WebViewFolders> web_view_folders(std::string_view app_id,
                                               const platform::EnvLookup& env = platform::environment_variable);

// bin/ulvane-mcp in the install folder ($XDG_DATA_HOME/ulvane, else ~/.local/share/ulvane) when that
// is a file (links followed); else ulvane-mcp beside the running program; else the bare name.
std::filesystem::path mcp_exe_path(const platform::EnvLookup& env = platform::environment_variable,
                                   const std::optional<std::filesystem::path>& program = platform::running_program_path());

// <base>/demo-library, made and built; "<message> (os error N)" when it cannot be made, or the
// builder's own text.
std::expected<std::filesystem::path, std::string> prepare_demo_library(const std::filesystem::path& demo_base);

}  // namespace ulvane
