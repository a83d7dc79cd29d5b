/*
 * Checks how the app turns environment variables and its own program path into the folders and
 * files it uses. The table tests pass a map through lookup in place of the real environment, so
 * each case sees just the variables it lists. The helper program's path and the demo library
 * depend on what is on disk, so their tests first build the files, folders or links in a temporary
 * folder.
 */
#include "appkit/app_paths.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/fs_temp_dir.hpp"

namespace fs = std::filesystem;

namespace ulvane {
namespace {

using Env = std::map<std::string, std::string>;

// Captures the map by value, so the returned callable stays valid after a temporary Env is gone. A
// name that is absent gives nullopt while a name set to "" gives an empty string; the tables rely
// on that difference.
platform::EnvLookup lookup(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DefaultLibraryDir, Table) {
  // An empty HOME and a missing one differ: "" gives "Documents/Ulvane", none gives
  // "./Documents/Ulvane". Paths compare element by element, so the leading "." counts.
  const std::pair<Env, fs::path> cases[] = {
      {{{"HOME", "/home/u1"}}, "/home/u1/Documents/Ulvane"},
      {{{"HOME", ""}}, "Documents/Ulvane"},
      {{}, "./Documents/Ulvane"},
  };
  for (const auto& [env, want] : cases) EXPECT_EQ(default_library_dir(lookup(env)), want);
}

TEST(InstallFolder, Table) {
  // A relative or empty XDG_DATA_HOME is passed over for HOME's .local/share. With HOME empty or
  // missing too there is no folder at all, rather than a relative one.
  const std::pair<Env, std::optional<fs::path>> cases[] = {
      {{{"XDG_DATA_HOME", "/d"}, {"HOME", "/home/u1"}}, fs::path("/d/ulvane")},
      {{{"XDG_DATA_HOME", "d"}, {"HOME", "/home/u1"}}, fs::path("/home/u1/.local/share/ulvane")},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u1"}}, fs::path("/home/u1/.local/share/ulvane")},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [env, want] : cases) EXPECT_EQ(install_folder(lookup(env)), want);
}

TEST(WebViewFolders, NamedByTheIdentifierUnderTheXdgFolders) {
  struct Case {
    Env env;
    std::optional<std::pair<fs::path, fs::path>> want;  // data, cache
  };
  // Both folders come back or neither does: an absolute XDG_DATA_HOME without a cache folder or
  // HOME still gives nullopt.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/home/u1"}}, {{"/d/app.x.Y", "/c/app.x.Y"}}},
      {{{"HOME", "/home/u1"}}, {{"/home/u1/.local/share/app.x.Y", "/home/u1/.cache/app.x.Y"}}},
      {{{"XDG_DATA_HOME", "d"}, {"XDG_CACHE_HOME", "c"}, {"HOME", "/home/u1"}},
       {{"/home/u1/.local/share/app.x.Y", "/home/u1/.cache/app.x.Y"}}},
      {{{"XDG_DATA_HOME", "/d"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [env, want] : cases) {
    const auto got = web_view_folders("app.x.Y", lookup(env));
    ASSERT_EQ(got.has_value(), want.has_value());
    if (got) EXPECT_EQ(std::pair(got->data, got->cache), *want);
  }
}

TEST(McpExePath, Table) {
  testing::TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path bin = data / "ulvane" / "bin";
  fs::create_directories(bin);
  const fs::path program = tmp / "app" / "ulvane_app";
  const fs::path beside = tmp / "app" / "ulvane-mcp";
  // Clears what the previous case left before making its own entry, since creating a link or
  // folder fails over an existing name. remove_all takes a link away without following it.
  auto with = [&](auto make) {
    fs::remove_all(bin / "ulvane-mcp");
    make();
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    Env env;
    std::optional<fs::path> program;
    fs::path want;
  };
  const fs::path installed = bin / "ulvane-mcp";
  // No case creates the file beside the program, so "beside" is a plain fallback, returned without
  // a check that it exists. Only a file, or a link that leads to one, wins over it.
  const Case cases[] = {
      {"a file", [&] { tmp.write("data/ulvane/bin/ulvane-mcp", "x"); }, {{"XDG_DATA_HOME", data.string()}}, program,
       installed},
      {"a folder", [&] { fs::create_directory(installed); }, {{"XDG_DATA_HOME", data.string()}}, program, beside},
      {"a link to a file",
       [&] {
         tmp.write("target", "x");
         fs::create_symlink(tmp / "target", installed);
       },
       {{"XDG_DATA_HOME", data.string()}}, program, installed},
      {"a dangling link", [&] { fs::create_symlink(tmp / "nowhere", installed); }, {{"XDG_DATA_HOME", data.string()}},
       program, beside},
      {"the home's data folder", [&] { tmp.write("home/.local/share/ulvane/bin/ulvane-mcp", "x"); },
       {{"HOME", (tmp / "home").string()}}, program, tmp / "home/.local/share/ulvane/bin/ulvane-mcp"},
      {"a relative data home is ignored", [&] { tmp.write("data/ulvane/bin/ulvane-mcp", "x"); },
       {{"XDG_DATA_HOME", "data"}}, program, beside},
      {"no data home: beside even when missing", [&] {}, {}, program, beside},
      {"no program path", [&] {}, {}, std::nullopt, "ulvane-mcp"},
      {"a program without a folder", [&] {}, {}, fs::path("ulvane_app"), "ulvane-mcp"},
  };
  for (const auto& c : cases) {
    with(c.make);
    EXPECT_EQ(mcp_exe_path(lookup(c.env), c.program), c.want) << c.name;
  }
}

// The base folder is itself a plain file, so making anything below it fails with ENOTDIR, which is
// 20 on Linux, and that text reaches the caller unchanged.
TEST(PrepareDemoLibrary, UnderAFileIsTheSystemsError) {
  testing::TempDir tmp;
  const fs::path file = tmp.write("plain", "x");
  auto prepared = prepare_demo_library(file);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "Not a directory (os error 20)");
}

TEST(PrepareDemoLibrary, AnExistingFolderIsBuiltOnceAndKept) {
  testing::PipeTempDir tmp;
  ::setenv("ULVANE_PIPE_DIR", (tmp / "sock").c_str(), 1);
  fs::create_directories(tmp / "base" / "demo-library" / "projects" / "kept");
  auto prepared = prepare_demo_library(tmp / "base");
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(*prepared, tmp / "base" / "demo-library");
  // The folder made above holds no .ulvane, and still holds none afterwards: an existing
  // demo-library is returned as it is, not filled in.
  EXPECT_FALSE(fs::exists(*prepared / ".ulvane"));
  ::unsetenv("ULVANE_PIPE_DIR");
}

}  // namespace
}  // namespace ulvane
