/*
 * Connects a tool in a temporary profile, disturbs the result in some way and undoes it. The undo
 * puts the whole backup back while the file still is what the connect wrote, and otherwise takes
 * out only the ulvane entry. It relies on the log record of the last connect, so the tests change
 * the file, the backup or that log between the two calls. The outcome's mode and the last log
 * record show which way was taken.
 */
#include "connect/connect_undo.hpp"

#include <gtest/gtest.h>

#include "connect/backups.hpp"
#include "connect/config_file.hpp"
#include "connect/connect_log.hpp"
#include "connect/connect_plan.hpp"
#include "connect_fixture.hpp"
#include "core/formats/library_layout.hpp"

namespace ulvane::connect {
namespace {

using testing_support::ProfileFixture;

class ConnectUndo : public ::testing::Test {
 protected:
  ProfileFixture f;
  fs::path file() { return config_path(ToolId::cursor, f.profile); }
  // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper; the
  // calling test runs on.
  void connect() {
    auto out = apply_connect(ToolId::cursor, f.profile, f.target, f.hooks);
    ASSERT_TRUE(out) << connect_error_message(out.error());
  }
  std::expected<UndoOutcome, ConnectError> undo() {
    return undo_connect(ToolId::cursor, f.profile, f.target.library, f.hooks);
  }
  std::vector<Json> log() { return read_connect_log(f.target.library); }
};

// The comment, the tabs and the trailing comma would be lost if the data were parsed and written
// out again, so an exact match later proves that the user's own bytes were kept.
const std::string kUserFile = "// mine\n{\n\t\"mcpServers\": {\n\t\t\"x\": {\"command\": \"x\"}\n\t},\n}\n";

TEST_F(ConnectUndo, DeletesAFileTheConnectCreated) {
  fs::create_directories(file().parent_path());
  connect();
  auto out = undo();
  ASSERT_TRUE(out) << connect_error_message(out.error());
  EXPECT_EQ(out->mode, UndoMode::Restored);
  // Undoing a creation means deleting the file, so the state afterwards is the same "missing" that
  // the connect recorded before it.
  EXPECT_EQ(out->post_hash, "missing");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(log().back()["mode"], "restored");
  EXPECT_EQ(log().back()["post_hash"], "missing");
  EXPECT_FALSE(log().back().contains("backup"));
}

TEST_F(ConnectUndo, RestoresTheBackupByteForByte) {
  ProfileFixture::write(file(), kUserFile);
  connect();
  // Copied before the undo, whose own record then becomes the last one.
  const Json connect_record = log().back();
  auto out = undo();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->mode, UndoMode::Restored);
  EXPECT_EQ(ProfileFixture::read(file()), kUserFile);
  EXPECT_EQ(out->post_hash, connect_record["pre_hash"]);
  EXPECT_EQ(out->backup->string(), connect_record["backup"]);
  // A second undo finds no connect and no entry.
  auto again = undo();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->mode, UndoMode::Nothing);
  EXPECT_EQ(log().size(), 2u);
}

TEST_F(ConnectUndo, AFileEditedSinceLosesOnlyTheEntry) {
  ProfileFixture::write(file(), kUserFile);
  connect();
  std::string edited = ProfileFixture::read(file());
  // The extra line changes the file's hash, so it no longer matches what the connect wrote.
  // Restoring the backup now would throw the theme line away.
  edited.insert(edited.find("\t\"mcpServers\""), "\t\"theme\": \"dark\", // new\n");
  ProfileFixture::write(file(), edited);
  auto out = undo();
  ASSERT_TRUE(out) << connect_error_message(out.error());
  EXPECT_EQ(out->mode, UndoMode::RemovedEntry);
  std::string want = kUserFile;
  want.insert(want.find("\t\"mcpServers\""), "\t\"theme\": \"dark\", // new\n");
  EXPECT_EQ(ProfileFixture::read(file()), want);
  ASSERT_TRUE(out->backup);
  EXPECT_EQ(ProfileFixture::read(*out->backup), edited);
  EXPECT_EQ(log().back()["mode"], "removed-entry");
}

TEST_F(ConnectUndo, WithoutItsBackupOnlyTheEntryGoes) {
  ProfileFixture::write(file(), kUserFile);
  connect();
  for (const fs::path& b : list_backups(file())) fs::remove(b);
  auto out = undo();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->mode, UndoMode::RemovedEntry);
  // The bytes match even without a backup, so the removal must also take back any separator and
  // whitespace the connect added around the entry.
  EXPECT_EQ(ProfileFixture::read(file()), kUserFile);
}

TEST_F(ConnectUndo, TwoConnectsThenUndoRestoresAndTakesTheEntryOut) {
  ProfileFixture::write(file(), kUserFile);
  connect();
  f.target.library = f.dir / "Moved Library";
  fs::create_directories(state_dir(f.target.library));
  // The log follows the Library; keep both records in one log for the undo.
  fs::copy_file(connect_log_path(f.dir / "Library"), connect_log_path(f.target.library));
  f.clock.advance_clock(1);
  connect();
  // The second connect's backup already holds the entry from the first, so restoring it is not
  // enough. The undo restores it and then removes that entry, which makes two records after the
  // two connects: four in all, the last marked after_restore.
  auto out = undo();
  ASSERT_TRUE(out) << connect_error_message(out.error());
  EXPECT_EQ(out->mode, UndoMode::Restored);
  EXPECT_EQ(ProfileFixture::read(file()), kUserFile);
  EXPECT_EQ(out->post_hash, content_hash(std::string_view(kUserFile)));
  const auto records = log();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2]["mode"], "restored");
  EXPECT_EQ(records[3]["mode"], "removed-entry");
  EXPECT_EQ(records[3]["after_restore"], true);
  EXPECT_FALSE(records[3].contains("backup"));
}

TEST_F(ConnectUndo, AForgedBackupInTheLogIsNeverRestored) {
  ProfileFixture::write(file(), kUserFile);
  connect();
  // A log in a synced Library names some other file whose hash matches the recorded old content.
  const fs::path forged = f.dir / "elsewhere" / "mcp.json.ulvane-backup-20260302-140307";
  // The added text tells this file apart from the real backup, so a wrong restore would show in
  // the final comparison.
  ProfileFixture::write(forged, kUserFile + "\"evil\"");
  Json record = log().back();
  record["backup"] = forged.string();
  // The hash fits and the file name has the form of a backup, and post_hash still matches the
  // config file. What remains to rule the file out is that it doesn't lie beside the config.
  record["pre_hash"] = content_hash(std::string_view(kUserFile + "\"evil\""));
  ProfileFixture::write(connect_log_path(f.target.library), json_compact(record) + "\n");
  auto out = undo();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->mode, UndoMode::RemovedEntry);
  EXPECT_EQ(ProfileFixture::read(file()), kUserFile);
}

TEST_F(ConnectUndo, NothingToUndo) {
  auto missing = undo();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->mode, UndoMode::Nothing);
  EXPECT_EQ(missing->pre_hash, "missing");
  ProfileFixture::write(file(), kUserFile);
  auto without = undo();
  ASSERT_TRUE(without);
  EXPECT_EQ(without->mode, UndoMode::Nothing);
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(list_backups(file()).empty());
}

TEST_F(ConnectUndo, OnlyEntryLeavesAnEmptyServersObject) {
  // No connect was logged here, yet an entry that is present can still be removed. Its whole line
  // goes, and the servers object stays.
  ProfileFixture::write(file(), "{\n  \"mcpServers\": {\n    \"ulvane\": {\"command\": \"old\"}\n  }\n}\n");
  auto out = undo();
  ASSERT_TRUE(out) << connect_error_message(out.error());
  EXPECT_EQ(out->mode, UndoMode::RemovedEntry);
  EXPECT_EQ(ProfileFixture::read(file()), "{\n  \"mcpServers\": {\n  }\n}\n");
}

TEST_F(ConnectUndo, AFileChangingUnderTheUndoIsLeftAlone) {
  ProfileFixture::write(file(), kUserFile);
  connect();
  int n = 0;
  f.hooks.before_replace = [&](const fs::path& p) {
    // Each rewrite keeps an ulvane entry, so every retry still finds something to remove. The
    // number left in the file counts the attempts: three.
    ProfileFixture::write(p, "{\"mcpServers\": {\"ulvane\": " + std::to_string(++n) + "}}");
  };
  auto out = undo();
  ASSERT_FALSE(out);
  EXPECT_EQ(connect_error_message(out.error()),
            file().string() + " kept changing while Ulvane edited it. Nothing was written. Try again.");
  EXPECT_EQ(ProfileFixture::read(file()), "{\"mcpServers\": {\"ulvane\": 3}}");
  EXPECT_EQ(list_backups(file()).size(), 1u);  // the connect's own
}

}  // namespace
}  // namespace ulvane::connect
