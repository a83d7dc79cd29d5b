#include "connect_cli/resolvers.hpp"

#include <system_error>

#include "connect/connect_error.hpp"
#include "mcp_session/command_line.hpp"

namespace ulvane::cli {

fs::path absolute_lexically(const fs::path& p) {
  if (p.empty()) return p;
  fs::path full = p;
  if (p.is_relative()) {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (ec) return p;
    full = here / p;
  }
  full = full.lexically_normal();
  // "/a/b/." normalizes to "/a/b/": the folder is shown without the separator, as it is typed.
  if (!full.has_filename() && full != full.root_path()) full = full.parent_path();
  return full;
}

namespace {

std::optional<fs::path> option_or_env(const std::optional<fs::path>& option, const char* variable,
                                      const CliContext& ctx) {
  if (option) return absolute_lexically(*option);
  const std::optional<std::string> value = ctx.env(variable);
  if (value && !value->empty()) return absolute_lexically(fs::path(*value));
  return std::nullopt;
}

}  // namespace

std::expected<Profile, std::string> resolve_profile(const std::optional<fs::path>& home,
                                                    const std::optional<fs::path>& appdata, bool real,
                                                    const CliContext& ctx) {
  const std::optional<fs::path> h = option_or_env(home, "ULVANE_HOME", ctx);
  const std::optional<fs::path> a = option_or_env(appdata, "ULVANE_APPDATA", ctx);
  if (h && a) return Profile{*h, *a, false};
  if (!real) return std::unexpected(std::string(kNoProfile));
  auto own = connect::profile_from_env(ctx.env);
  if (!own) return std::unexpected(own.error());
  if (h) own->home = *h;
  if (a) own->appdata = *a;
  return own;
}

std::expected<fs::path, std::string> resolve_library(const CliArgs& args, const CliContext& ctx) {
  if (args.library) {
    // ulvane-mcp cannot open an empty folder name: an entry naming one would never start, and the
    // connect log would land in the current folder.
    if (args.library->empty()) return std::unexpected(std::string(kNoLibrary));
    // A "~/" that no shell expanded (a quoted argument) names the home folder, as ulvane-mcp reads it,
    // never a folder named "~" under the current one.
    return absolute_lexically(expand_home(args.library->string(), ctx.env));
  }
  // Passed on exactly as set, but for a leading "~/": a server entry written from it names the same
  // folder the user named.
  if (auto from_env = ctx.env("ULVANE_LIBRARY"); from_env && !from_env->empty()) {
    return fs::path(expand_home(*from_env, ctx.env));
  }
  if (args.real) {
    if (!ctx.env("HOME")) return std::unexpected(std::string("HOME is not set"));
    return fs::path(default_library_folder(ctx.env));
  }
  return std::unexpected(std::string(kNoLibrary));
}

fs::path resolve_exe(const CliArgs& args, const CliContext& ctx) {
  if (args.exe) return absolute_lexically(*args.exe);
  if (ctx.program && ctx.program->has_parent_path()) {
    return absolute_lexically(ctx.program->parent_path() / kProgramName);
  }
  return absolute_lexically(fs::path(kProgramName));
}

std::expected<ToolId, std::string> tool_arg(const CliArgs& args) {
  if (!args.tool) return std::unexpected(std::string("Which tool? claude-code, cursor or claude-desktop."));
  if (auto tool = connect::parse_tool_id(*args.tool)) return *tool;
  return std::unexpected("Unknown tool '" + *args.tool +
                         "'. One-click tools: claude-code, cursor, claude-desktop. Others: ulvane connect snippet "
                         "<tool>.");
}

std::string profile_line(const Profile& profile) {
  return "Profile: home " + connect::path_text(profile.home) + " | appdata " + connect::path_text(profile.appdata) +
         (profile.real ? " (REAL profile)" : "") + "\n";
}

}  // namespace ulvane::cli
