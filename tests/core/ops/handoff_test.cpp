// idrel_handoff through call_tool on a real Library: the two sections, the claims, the log line, the
// sessions it closes, and every refusal leaving all files as they were.
#include <gtest/gtest.h>

#include "core/base/text.hpp"
#include "ops_library.hpp"

namespace ulvane::ops_test {
namespace {

constexpr std::string_view kIdrelMd =
    "---\nid: site\ntitle: Site\nbots: [claude-code]\nupdated: 2026-12-14T09:05+01:00\nupdated_by: claude-code\n"
    "---\n# Site\n\n## Current state\nold state\n## Next up\n- old step\n## Links\n";
constexpr std::string_view kTasks =
    "## Open\n"
    "- [ ] T-001 One \xC2\xB7 p2 \xC2\xB7 claimed: cursor until 2026-12-14 10:00\n"
    "- [ ] T-003 Three \xC2\xB7 p2 \xC2\xB7 claimed: claude-code until 2026-12-14 10:00\n"
    "plain line\n"
    "- [ ] T-005 Five \xC2\xB7 p2 \xC2\xB7 claimed: cursor until 2026-12-14 09:00\n"
    "- [ ] T-007 Seven \xC2\xB7 p2 \xC2\xB7 claimed: claude-code until 2026-12-14 08:00\n"
    "## Done\n";

class Handoff : public ::testing::Test {
 protected:
  void SetUp() override {
    lib.ok("idrel_create", {{"title", "Site"}});
    lib.put("projects/site/idrel.md", kIdrelMd);
    lib.put("projects/site/tasks.md", kTasks);
    lib.set_time("2026-12-14T09:30:00+01:00");
    lib.engine().brief_sessions = {{"S-1", "site", "claude-code"},
                                   {"S-2", "other", "claude-code"},
                                   {"S-3", "site", "cursor"},
                                   {"S-4", "site", "claude-code"}};
  }
  std::string log() { return lib.file("projects/site/log/2026-12.md"); }
  std::vector<std::string> open_sessions() {
    std::vector<std::string> ids;
    for (const BriefSession& s : lib.engine().brief_sessions) ids.push_back(s.session_id);
    return ids;
  }
  OpsLibrary lib;
};

TEST_F(Handoff, SectionsClaimsLogLineAndSessions) {
  const Json reply = lib.ok("idrel_handoff", {{"idrel", "Site"},
                                              {"summary", " Parser done.\nExporter   half way. "},
                                              {"next_steps", {"  write\n tests ", " \n", "ship"}},
                                              {"session_id", "S-3"}});
  EXPECT_EQ(lib.file("projects/site/idrel.md"),
            "---\nid: site\ntitle: Site\nbots: [claude-code]\nupdated: 2026-12-14T09:30+01:00\n"
            "updated_by: claude-code\n---\n# Site\n\n## Current state\nParser done.\nExporter   half way.\n"
            "## Next up\n- write tests\n- ship\n## Links\n");
  EXPECT_EQ(lib.file("projects/site/tasks.md"),
            "## Open\n"
            "- [ ] T-001 One \xC2\xB7 p2 \xC2\xB7 claimed: cursor until 2026-12-14 10:00\n"
            "- [ ] T-003 Three \xC2\xB7 p2\n"
            "plain line\n"
            "- [ ] T-005 Five \xC2\xB7 p2\n"
            "- [ ] T-007 Seven \xC2\xB7 p2\n"
            "## Done\n");
  EXPECT_TRUE(log().ends_with(
      "- 2026-12-14 09:30 \xC2\xB7 claude-code \xC2\xB7 did \xC2\xB7 Handoff: Parser done. Exporter half way.\n"))
      << log();
  EXPECT_EQ(reply["released"], Json({"T-003", "T-007"}));
  EXPECT_EQ(reply["sessions_closed"], Json({"S-1", "S-3", "S-4"}));
  EXPECT_EQ(open_sessions(), (std::vector<std::string>{"S-2"}));
  EXPECT_EQ(reply["hash"], short_hash("Parser done.\nExporter   half way."));
  EXPECT_EQ(reply["path"], "idrel.md");
  EXPECT_EQ(reply["section"], "Current state");
  EXPECT_TRUE(reply["undo_id"].is_string());

  // One guarded write: one journal row holding all three files.
  auto changes = lib.engine().journal->changes_of(reply["undo_id"].get<std::string>());
  ASSERT_TRUE(changes);
  std::vector<std::string> paths;
  for (const auto& c : *changes) paths.push_back(c.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"projects/site/idrel.md", "projects/site/log/2026-12.md",
                                             "projects/site/tasks.md"}));

  // Blank steps empty Next up; a long summary is cut in the log line only.
  const std::string long_summary = std::string(150, 'a') + " " + std::string(80, 'b');
  lib.ok("idrel_handoff", {{"idrel", "site"}, {"summary", long_summary}, {"next_steps", {" ", ""}}});
  EXPECT_NE(lib.file("projects/site/idrel.md").find("## Current state\n" + long_summary + "\n## Next up\n## Links\n"),
            std::string::npos);
  EXPECT_TRUE(log().ends_with("Handoff: " + long_summary.substr(0, 199) + "\xE2\x80\xA6\n")) << log();
}

TEST_F(Handoff, RefusalsWriteNothingAndCloseNothing) {
  const std::string secret = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string secret_text =
      "Looks like an access token (a GitHub token). Ulvane doesn't store secrets; remove it and retry.";
  const std::string cap_text = "That's over the 8 KB single-write cap. Link the file path instead of pasting it.";
  const std::string not_utf8 = "---\nid: site\n---\n# Site \xFF\n## Current state\n";
  const std::string big_rules = "## Rules\n" + [] {
    std::string words;
    for (int i = 0; i < 1995; ++i) words += "word ";
    return words;
  }() + "\n";
  struct Case {
    const char* name;
    std::string idrel_md, tasks, summary;
    std::vector<std::string> steps;
    ErrorKind kind;
    std::string message;
  };
  const std::string md(kIdrelMd), tasks(kTasks);
  const std::vector<Case> cases = {
      {"blank summary", md, tasks, "  \n\t ", {}, ErrorKind::invalid, "summary is empty. Say where things stand."},
      {"9,000-byte step", md, tasks, "fine", {"short", std::string(9000, 's')}, ErrorKind::refused, cap_text},
      {"summary over the cap, untrimmed", md, tasks, std::string(8190, 'x') + "   ", {}, ErrorKind::refused, cap_text},
      {"secret in a step", md, tasks, "fine", {" ", "token " + secret}, ErrorKind::refused, secret_text},
      {"secret before the summary's emptiness and idrel.md", not_utf8, tasks, " " + secret, {}, ErrorKind::refused,
       secret_text},
      {"idrel.md not text", not_utf8, tasks, "fine", {}, ErrorKind::invalid,
       "projects/site/idrel.md is not valid UTF-8 text. Nothing was written. Fix or restore the file and retry."},
      {"tasks.md without Done", md, "## Open\n- [ ] T-001 One\n", "fine", {}, ErrorKind::invalid,
       "tasks.md must have '## Open' and '## Done' sections."},
      {"grows past 2,000 words", md + big_rules, tasks, "one two three four five six", {}, ErrorKind::refused,
       "That summary would push idrel.md past its 2,000-word cap. Shorten it."},
  };
  for (const Case& c : cases) {
    lib.put("projects/site/idrel.md", c.idrel_md);
    lib.put("projects/site/tasks.md", c.tasks);
    const std::string log_before = log();
    Json steps = Json::array();
    for (const auto& s : c.steps) steps.push_back(s);
    const CoreError e = lib.err("idrel_handoff", {{"idrel", "site"}, {"summary", c.summary}, {"next_steps", steps}});
    EXPECT_EQ(e.kind, c.kind) << c.name;
    EXPECT_EQ(e.message, c.message) << c.name;
    EXPECT_EQ(lib.file("projects/site/idrel.md"), c.idrel_md) << c.name;
    EXPECT_EQ(lib.file("projects/site/tasks.md"), c.tasks) << c.name;
    EXPECT_EQ(log(), log_before) << c.name;
    EXPECT_EQ(open_sessions().size(), 4u) << c.name;
  }

  // A failing write closes no session.
  lib.put("projects/site/idrel.md", md);
  lib.put("projects/site/tasks.md", tasks);
  lib.engine().options.fault = [](std::string_view step, std::string_view) -> std::optional<CoreError> {
    if (step == "journal") return CoreError::internal("Undo journal error: disk full.");
    return std::nullopt;
  };
  EXPECT_EQ(lib.err("idrel_handoff", {{"idrel", "site"}, {"summary", "fine"}, {"next_steps", Json::array()}}).message,
            "Undo journal error: disk full.");
  EXPECT_EQ(open_sessions().size(), 4u);
  EXPECT_EQ(lib.file("projects/site/tasks.md"), tasks);
}

TEST_F(Handoff, ShorteningAnOversizedIdrelMdGoesThrough) {
  std::string state;
  for (int i = 0; i < 2100; ++i) state += "word ";
  const std::string md = "---\nid: site\ntitle: Site\n---\n# Site\n## Current state\n" + state + "\n## Next up\n";
  lib.put("projects/site/idrel.md", md);
  lib.ok("idrel_handoff", {{"idrel", "site"}, {"summary", "Short now."}, {"next_steps", Json::array()}});
  EXPECT_NE(lib.file("projects/site/idrel.md").find("## Current state\nShort now.\n## Next up\n"), std::string::npos);
}

}  // namespace
}  // namespace ulvane::ops_test
