// A process stopped dead at each crash point of an ingest's one guarded write, then the Library
// opened again as a program opens it: every file of the chat, the ingest record and the archive
// included, is either all as before or all as after, and the chat files again or is known.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "core/access/core.hpp"
#include "core/base/caller.hpp"
#include "core/formats/library_layout.hpp"
#include "support/crash_library.hpp"
#include "support/store_temp_dir.hpp"
#include "support/test_timings.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;

using testing::kCrashExit;

const Json kArgs = {{"idrel", "site"},
                    {"title", "Plan"},
                    {"transcript", "User: hi"},
                    {"summary",
                     {{"state", "Importer done"},
                      {"decisions", {"Use SQLite"}},
                      {"tasks", {"write docs"}},
                      {"workflows", {"release: build"}},
                      {"log", {"did a"}},
                      {"questions", {"why?"}}}}};

// The Library's own files: everything outside the state folder, and the ingest records.
std::map<std::string, std::string> library_files(const testing_support::TempDir& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    const std::string rel = fs::relative(e.path(), dir.path()).generic_string();
    if (!e.is_regular_file() || (rel.starts_with(".ulvane/") && !rel.starts_with(".ulvane/ingests/"))) continue;
    out[rel] = dir.read(rel);
  }
  return out;
}

Json call(const fs::path& library, const Json& args, const AccessOptions& options = testing::fast_access_options()) {
  auto core = open_library(library, options);
  EXPECT_TRUE(core) << (core ? "" : core_error_display(core.error()));
  auto r = submit_call(**core, "idrel_ingest_chat", args, caller_new("Claude Code"));
  EXPECT_TRUE(r) << (r ? "" : core_error_display(r.error()));
  return r ? *r : Json();
}

TEST(IngestCrash, AllOldOrAllNewAtEveryCrashPoint) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    std::string point;
    int nth;  // the nth time the point is reached
    bool new_after;
  };
  const Case cases[] = {{"write:after-journal", 1, false}, {"write:after-file", 1, true},
                        {"write:after-file", 5, true},     {"write:after-file", 8, true},
                        {"write:after-index", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} #{}", c.point, c.nth));
    testing_support::TempDir dir;
    testing::create_site(dir.path());
    if (HasFatalFailure()) return;
    const auto before = library_files(dir);
    const AccessOptions crashing = testing::crash_options(c.point, c.nth);
    EXPECT_EXIT(
        {
          call(dir.path(), kArgs, crashing);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(kCrashExit), "");

    // Opening again recovers; the same chat then tells which state the Library is in.
    auto core = open_library(dir.path(), testing::fast_access_options());
    ASSERT_TRUE(core);
    const auto after = library_files(dir);
    auto again = submit_call(**core, "idrel_ingest_chat", kArgs, caller_new("Claude Code"));
    ASSERT_TRUE(again) << core_error_display(again.error());
    EXPECT_EQ((*again)["already_idreled"], c.new_after);
    if (!c.new_after) {
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_TRUE(after.contains(".ulvane/ingests/site.json"));
    for (std::string_view rel :
         {"projects/site/decisions.md", "projects/site/tasks.md", "projects/site/inbox.md",
          "projects/site/workflows/release.md", "projects/site/idrel.md"}) {
      const std::string path(rel);
      EXPECT_TRUE(after.contains(path) && (!before.contains(path) || before.at(path) != after.at(path))) << rel;
    }
    std::size_t archives = 0;
    for (const auto& [rel, _] : after) archives += rel.starts_with("projects/site/archive/chats/") ? 1 : 0;
    EXPECT_EQ(archives, 1u);
  }
}

}  // namespace
}  // namespace ulvane
