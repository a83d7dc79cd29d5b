/*
 * Checks the life of the backups kept beside a config file: naming, listing, creation, pruning and
 * the test for what may be restored. The name carries the order, a time stamp plus a counter for
 * backups made in the same second, so parsing decides which files the listing sees, and pruning
 * removes the oldest of them. File times play no part in these tests.
 */
#include "connect/backups.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "connect_fixture.hpp"

namespace ulvane::connect {
namespace {

using testing_support::ProfileFixture;

TEST(Backups, ParseName) {
  struct Case {
    std::string name;
    std::optional<BackupName> want;
  };
  const std::string b = "mcp.json.ulvane-backup-20260302-140307";
  // No counter means 1, so "-1" is refused: it would be a second name for the same backup.
  // Counters run from 2 to the 32-bit maximum 4294967295, and one more is refused rather than
  // wrapped. The stamp is checked for its digits and hyphen, not as a date, so 99999999-999999
  // passes.
  const Case cases[] = {
      {b, BackupName{"20260302-140307", 1}},
      {b + "-2", BackupName{"20260302-140307", 2}},
      {b + "-+7", BackupName{"20260302-140307", 7}},
      {b + "-4294967295", BackupName{"20260302-140307", 4294967295u}},
      {"mcp.json.ulvane-backup-99999999-999999", BackupName{"99999999-999999", 1}},
      {b + "-1", std::nullopt},
      {b + "-0", std::nullopt},
      {b + "-", std::nullopt},
      {b + "-x", std::nullopt},
      {b + "-+", std::nullopt},
      {b + "-4294967296", std::nullopt},
      {b + "x", std::nullopt},
      {"mcp.json.ulvane-backup-2026030-140307", std::nullopt},
      {"mcp.json.ulvane-backup-20260302_140307", std::nullopt},
      {"mcp.json.bak.ulvane-backup-20260302-140307", std::nullopt},
      {"MCP.json.ulvane-backup-20260302-140307", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_backup_name(c.name, "mcp.json"), c.want) << c.name;
}

TEST(Backups, ListSortsAndSkipsFolders) {
  ProfileFixture f;
  const fs::path config = f.dir / "mcp.json";
  // Written out of order on purpose. The counter sorts as a number, so "-2" comes before "-10";
  // sorted as text they would swap, and pruning could then delete the wrong backup.
  for (const char* s : {"20260302-080000-2", "20260301-090000", "20260302-080000", "20260302-080000-10"}) {
    ProfileFixture::write(f.dir / (std::string("mcp.json.ulvane-backup-") + s), s);
  }
  fs::create_directories(f.dir / "mcp.json.ulvane-backup-20260303-000000");
  ProfileFixture::write(f.dir / "other.json.ulvane-backup-20260303-000000", "x");
  std::vector<std::string> names;
  for (const fs::path& p : list_backups(config)) names.push_back(p.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "mcp.json.ulvane-backup-20260301-090000", "mcp.json.ulvane-backup-20260302-080000",
                       "mcp.json.ulvane-backup-20260302-080000-2", "mcp.json.ulvane-backup-20260302-080000-10"}));
}

TEST(Backups, MakeTakesTheNextCounterAndTheFilesMode) {
  ProfileFixture f;
  const fs::path config = f.dir / ".claude.json";
  ProfileFixture::write(config, "{}");
  ::chmod(config.c_str(), 0600);
  const std::string stamp = format_date_time(f.clock.now(), "%Y%m%d-%H%M%S");
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    // The backup holds the text passed in, not what the file contains, which is "{}" throughout.
    // The clock gives the same second each time, so the counter must tell the four apart.
    auto b = make_backup(config, "old " + std::to_string(i), f.clock);
    ASSERT_TRUE(b) << connect_error_message(b.error());
    names.push_back(b->filename().string());
    EXPECT_EQ(ProfileFixture::read(*b), "old " + std::to_string(i));
    EXPECT_EQ(fs::status(*b).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  const std::string base = ".claude.json.ulvane-backup-" + stamp;
  EXPECT_EQ(names, (std::vector<std::string>{base, base + "-2", base + "-3", base + "-4"}));
  // A name taken by anything else (here a link) is skipped, never written through.
  fs::create_symlink(f.dir / "elsewhere", f.dir / (base + "-5"));
  auto next = make_backup(config, "x", f.clock);
  ASSERT_TRUE(next);
  // Counter 5 is taken by a link whose target doesn't exist. A plain exists() follows the link and
  // reports nothing there, so the name itself has to be tested.
  EXPECT_EQ(next->filename(), base + "-6");
  EXPECT_FALSE(fs::exists(f.dir / "elsewhere"));
}

TEST(Backups, PruneKeepsTheNewestThree) {
  ProfileFixture f;
  const fs::path config = f.dir / "mcp.json";
  for (int i = 1; i <= 5; ++i) ProfileFixture::write(f.dir / ("mcp.json.ulvane-backup-2026030" + std::to_string(i) + "-000000"), "x");
  // Deleted paths come back oldest first: of the days 1 to 5, the 1st and 2nd go.
  auto deleted = prune_backups(config);
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0].filename(), "mcp.json.ulvane-backup-20260301-000000");
  EXPECT_EQ(deleted[1].filename(), "mcp.json.ulvane-backup-20260302-000000");
  EXPECT_EQ(list_backups(config).size(), 3u);
  EXPECT_TRUE(prune_backups(config).empty());
}

TEST(Backups, RestorableOnlyBesideTheFile) {
  const fs::path config = "/home/ada/.claude.json";
  EXPECT_TRUE(is_backup_of("/home/ada/.claude.json.ulvane-backup-20260302-140307", config));
  EXPECT_TRUE(is_backup_of("/home/ada/.claude.json.ulvane-backup-20260302-140307-3", config));
  EXPECT_FALSE(is_backup_of("/tmp/.claude.json.ulvane-backup-20260302-140307", config));
  EXPECT_FALSE(is_backup_of("/home/ada/.ssh/authorized_keys", config));
  // Leads to the same folder, but the path is compared as written, so a detour through ".." is
  // refused.
  EXPECT_FALSE(is_backup_of("/home/ada/sub/../.claude.json.ulvane-backup-20260302-140307", config));
}

}  // namespace
}  // namespace ulvane::connect
