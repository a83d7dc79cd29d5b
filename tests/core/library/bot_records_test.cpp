#include "core/library/bot_records.hpp"

#include "engine_fixture.hpp"

namespace ulvane {
namespace {

using testing_support::EngineFixture;


using BotRecords = EngineFixture;

TEST_F(BotRecords, Modes) {
  struct Case {
    std::string record;  // empty: no record
    std::string idrel, mode;
  };
  const Case cases[] = {
      {"", "web", "read-write"},
      {"---\nidrels: { web: read-only, app: none }\n---\n", "web", "read-only"},
      {"---\nidrels: { web: read-only, app: none }\n---\n", "app", "none"},
      {"---\nidrels: { web: read-only, app: none }\n---\n", "other", "read-write"},
      {"---\nidrels: { web: write }\n---\n", "web", "read-write"},
      {"no frontmatter\n", "web", "read-write"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(root() / "bots" / "bob.md");
    if (!c.record.empty()) dir.write("bots/bob.md", c.record);
    auto mode = bot_mode(*engine, c.idrel, "Bob");
    ASSERT_TRUE(mode) << c.record;
    EXPECT_EQ(*mode, c.mode) << c.record << c.idrel;
  }
  // A record that is there but unusable grants nothing.
  dir.write("bots/bob.md", "---\nidrels { web: none }\n---\n");
  auto broken = bot_mode(*engine, "web", "Bob");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::invalid);
  dir.write("bots/bob.md", "---\nidrels: { web: none }\n---\n\xFF");
  EXPECT_FALSE(bot_mode(*engine, "web", "Bob"));
  std::filesystem::remove(root() / "bots" / "bob.md");
  std::filesystem::create_directories(root() / "bots" / "bob.md");
  auto unreadable = bot_mode(*engine, "web", "Bob");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with("Disk error: "));
}

TEST_F(BotRecords, UnrecognisedModeIsReplacedAndKeys) {
  dir.write("bots/bob.md", "---\nid: bob\nidrels: { web: write, app: read-only }\n---\nNotes:\nhi\n");
  PendingWrites p;
  note_bot(*engine, p, "web", "Bob");
  EXPECT_EQ(read_pending(p, *engine, "bots/bob.md"),
            "---\nid: bob\nidrels: { app: read-only, web: read-write }\n---\nNotes:\nhi\n");
  EXPECT_EQ(bot_key(caller_new("Claude Code")), "claude-code");
  EXPECT_EQ(bot_key(with_session(caller_new("Claude Code"), "S-1 x")), "claude-code#S-1 x");
}

}  // namespace
}  // namespace ulvane

#include "core/library/task_board_read.hpp"

namespace ulvane {
namespace {

TEST_F(BotRecords, ReadBoardThroughPendingWrites) {
  auto empty = read_board(*engine, PendingWrites{}, "web");
  ASSERT_TRUE(empty);
  EXPECT_EQ(render_tasks(*empty), "## Open\n## Done\n");
  dir.write("projects/web/tasks.md", "## Open\n- [ ] T-1 disk\n## Done\n");
  PendingWrites p;
  EXPECT_EQ(std::get<Task>(read_board(*engine, p, "web")->open[0]).title, "disk");
  stage_text(p, "projects/web/tasks.md", "## Open\n- [ ] T-2 staged\n## Done\n");
  EXPECT_EQ(std::get<Task>(read_board(*engine, p, "web")->open[0]).title, "staged");
  dir.write("projects/web/tasks.md", "## Open\n\xFF\n## Done\n");
  auto bad = read_board(*engine, PendingWrites{}, "web");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "projects/web/tasks.md is not valid UTF-8 text. Nothing was written. Fix or restore the file and retry.");
}

}  // namespace
}  // namespace ulvane

#include "core/formats/list_builders.hpp"
#include "core/library/claimed_idrels.hpp"

namespace ulvane {
namespace {

TEST_F(BotRecords, ClaimedIdrelsAndChangePaths) {
  using namespace std::chrono;
  dir.write("projects/web/tasks.md", "## Open\n- [ ] T-1 a · claimed: eve until 2026-01-01 12:00\n## Done\n");
  dir.write("projects/app/tasks.md", "## Open\n- [ ] T-1 a · claimed: bob until 2026-01-01 12:00\n## Done\n");
  dir.write("projects/old/tasks.md", "## Open\n- [ ] T-1 a · claimed: bob until 2025-01-01 12:00\n## Done\n");
  std::vector<std::string> ids = {"app", "old", "web", "none"};
  LocalTime now{local_days{2026y / 1 / 1} + 11h};
  auto claimed = idrels_claimed_by_bot(root(), ids, now, "bob", "eve");
  ASSERT_EQ(claimed.size(), 2u);
  EXPECT_EQ(*claimed[0], "app");
  EXPECT_EQ(*claimed[1], "web");
  EXPECT_EQ(collect_change_paths({"projects/web/log/2026-01.md", "bots/bob.md"}),
            (std::vector<std::string>{"log/2026-01.md", "bots/bob.md"}));
}

}  // namespace
}  // namespace ulvane

namespace ulvane {
namespace {

using testing_support::EngineFixture;

constexpr std::string_view kIdrelMd = "---\nid: web\nbots: []\n---\n# Web\n";

class BotWrite : public EngineFixture {
 public:
  // One tool write with its bot bookkeeping, as the write handlers do it.
  std::optional<std::string> noted_write(std::string_view bot, std::string_view idrel, std::string_view text) {
    PendingWrites p;
    stage_text(p, fmt::format("projects/{}/log/2026-01.md", idrel), std::string(text));
    note_bot(*engine, p, idrel, bot);
    auto r = guarded_write(*engine, std::move(p), bot, "idrel_log", idrel, "log");
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::nullopt;
  }
};

TEST_F(BotWrite, FirstWriteCreatesRecordAndAccessEntryInTheSameWrite) {
  dir.write("projects/web/idrel.md", kIdrelMd);
  dir.write("projects/app/idrel.md", "# no frontmatter\n");
  auto undo = noted_write("Claude Code", "web", "- a\n");
  ASSERT_TRUE(undo);
  EXPECT_EQ(dir.read("bots/claude-code.md"),
            "---\nid: claude-code\nname: Claude Code\nclient: claude-code\nidrels: { web: read-write }\n---\nNotes:\n");
  EXPECT_EQ(dir.read("projects/web/idrel.md"), "---\nid: web\nbots: [claude-code]\n---\n# Web\n");
  auto changes = engine->journal->changes_of(*undo);
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->size(), 3u);  // one undo step holds the write and its bookkeeping

  // Again on the same Idrel: nothing more to note.
  PendingWrites p;
  note_bot(*engine, p, "web", "Claude Code");
  EXPECT_TRUE(p.entries.empty());

  // A second Idrel (without frontmatter): only the record grows, inside the same braces.
  ASSERT_TRUE(noted_write("claude_code", "app", "- b\n"));
  EXPECT_EQ(dir.read("projects/app/idrel.md"), "# no frontmatter\n");
  EXPECT_NE(dir.read("bots/claude-code.md").find("idrels: { web: read-write, app: read-write }\n"), std::string::npos);
}

}  // namespace
}  // namespace ulvane
