#include "core/library/bot_records.hpp"

#include "engine_fixture.hpp"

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
