// The first install from an unpacked package and the removal, in a fresh HOME: the programs land in
// the versions folder behind the bin link, the menu's entry starts the program it names, and after the
// removal nothing of the program's is left beside the Library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "x_session.hpp"

namespace ulvane::app::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(Install, FromThePackageTheMenuEntryStartsTheProgramAndTheRemovalLeavesTheLibrary) {
  XSession x;
  // The package as it unpacks: the three programs in one folder.
  const fs::path package = x.folder() / "unpacked";
  fs::create_directories(package);
  for (const char* p : {"ulvane_app", "ulvane-mcp", "ulvane"})
    fs::copy_file(fs::path(ULVANE_BINARY_DIR) / p, package / p);
  ProgramRun install = run_program({(package / "ulvane_app").string(), "--install"}, x.env(), 60s);
  ASSERT_EQ(install.code, 0) << install.out;

  const fs::path data = x.home() / ".local/share";
  const fs::path root = data / "ulvane";
  EXPECT_EQ(fs::read_symlink(root / "bin"), fs::path("versions/0.9.5"));
  for (const char* p : {"ulvane_app", "ulvane-mcp", "ulvane"}) EXPECT_TRUE(fs::is_regular_file(root / "versions/0.9.5" / p)) << p;
  for (int size : {16, 32, 48, 128, 256}) {
    const auto icon = data / "icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps/app.ulvane.Ulvane.png";
    EXPECT_TRUE(fs::is_regular_file(icon)) << icon;
  }
  const std::string metainfo = read_text(data / "metainfo/app.ulvane.Ulvane.metainfo.xml");
  for (const char* line : {"<id>app.ulvane.Ulvane</id>", "<pkgname>ulvane-app</pkgname>",
                           "<launchable type=\"desktop-id\">app.ulvane.Ulvane.desktop</launchable>"})
    EXPECT_NE(metainfo.find(line), std::string::npos) << line << metainfo;
  const std::string entry = read_text(data / "applications/app.ulvane.Ulvane.desktop");
  std::smatch exec;
  ASSERT_TRUE(std::regex_search(entry, exec, std::regex("\nExec=\"([^\"]+)\"\n"))) << entry;
  EXPECT_EQ(fs::path(exec[1].str()), root / "bin/ulvane_app") << entry;
  EXPECT_NE(entry.find("\nIcon=app.ulvane.Ulvane\n"), std::string::npos) << entry;

  // The menu's line, as a menu runs it: the program starts on the user's own Library and reports back.
  const fs::path report = x.folder() / "smoke.json";
  ProgramRun started = run_program({exec[1].str(), "--smoke", "--smoke-out", report.string()}, x.env(), 90s);
  EXPECT_TRUE(started.code == 0 || started.code == 3) << started.code << " " << started.out;
  EXPECT_NE(read_text(report).find("\"library\": \"" + (x.home() / "Documents/Ulvane").string() + "\""), std::string::npos)
      << read_text(report);

  ProgramRun removed = run_program({(root / "bin/ulvane_app").string(), "--uninstall"}, x.env(), 60s);
  ASSERT_EQ(removed.code, 0) << removed.out;
  // Only the Library holds anything now; the XDG base folders themselves may stay, empty.
  const fs::path library = x.home() / "Documents/Ulvane";
  EXPECT_TRUE(fs::is_directory(library / ".ulvane"));
  for (const auto& e : fs::recursive_directory_iterator(x.home())) {
    const fs::path p = e.path();
    if (p == library || p.string().starts_with(library.string() + "/")) continue;
    std::string name = p.filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(e.is_directory() && !e.is_symlink() && name.find("ulvane") == std::string::npos) << "left: " << p;
  }
}

}  // namespace
}  // namespace ulvane::app::testing
