// idrel_create end to end: the exact files, the bot record, the reply and the event, and a first log line.
#include <regex>

#include <gtest/gtest.h>

#include "core/base/text.hpp"
#include "ops_library.hpp"

namespace ulvane::ops_test {
namespace {

// These tests run idrel_create and idrel_log on a temporary Library and compare files, replies and
// activity events as whole strings, so one changed byte fails. The expected text is partly
// computed: art_seed works the seed out from the id again, and shape masks the undo id, which the
// test cannot know beforehand. The first test depends on its order of calls, since the log line is
// appended to the month file that the creation wrote. The second goes through refused titles and
// goals, then a folder name that is already taken.
std::string art_seed(std::string_view id) {
  // Eight hex digits are at most 4294967295, which fits even a 32-bit unsigned long, so stoul
  // cannot overflow. The remainder is written without padding: digits 000186a5 are 100005, which
  // gives "5".
  return std::to_string(std::stoul(sha256_hex(id).substr(0, 8), nullptr, 16) % 100000);
}

// The compact reply with its undo id replaced, so whole replies can be compared.
std::string shape(const Json& reply) {
  // The pattern takes exactly twelve lower-case hex digits. An undo id of another form stays in
  // the text and makes the comparison fail, so the format is tested too.
  static const std::regex undo("\"undo_id\":\"[0-9a-f]{12}\"");
  return std::regex_replace(json_compact(reply), undo, "\"undo_id\":\"U\"");
}

TEST(CreateAndLog, FirstFilesBotRecordLogLineRepliesAndEvents) {
  OpsLibrary lib;
  // The stray blanks and the line break are there to be folded: the title must come out as "Web
  // Site" with id web-site, and the goal as "Ship it".
  Json created =
      lib.ok("idrel_create", {{"title", "Web \n Site"}, {"goal", "Ship  it"}, {"folder", "/home/u/site"}});

  // Both stamps come from the one clock reading of 09:05:00+01:00: created keeps the date, updated
  // keeps minutes and offset but drops the seconds.
  const std::string idrel_md =
      "---\nulvane: 1\nid: web-site\ntitle: Web Site\nstatus: active\nart_style: unique\nart_seed: " +
      art_seed("web-site") +
      "\nlinked_folder: /home/u/site\nbots: [claude-code]\ncreated: 2026-12-14\n"
      "updated: 2026-12-14T09:05+01:00\nupdated_by: claude-code\n---\n# Web Site\n> Ship it\n\n## Goal\nShip it\n"
      "## Rules\n## Current state\n## Next up\n## Key places\n- Project folder: /home/u/site\n## Links\n";
  EXPECT_EQ(lib.file("projects/web-site/idrel.md"), idrel_md);
  EXPECT_EQ(lib.file("projects/web-site/tasks.md"), "## Open\n## Done\n");
  EXPECT_EQ(lib.file("projects/web-site/decisions.md"),
            "# Decisions: Web Site\nAppend-only. Superseded entries get a link, never a rewrite.\n");
  EXPECT_EQ(lib.file("projects/web-site/inbox.md"), "# Inbox\nNotes waiting to be filed.\n\n## Items\n");
  // Creating an Idrel writes its own first entry in the month log. The bytes C2 B7 are the UTF-8
  // middle dot between the fields.
  EXPECT_EQ(lib.file("projects/web-site/log/2026-12.md"),
            "# Log 2026-12\n\n- 2026-12-14 09:05 \xC2\xB7 claude-code \xC2\xB7 did \xC2\xB7 Created Idrel 'Web Site'\n");
  const std::string bot_record =
      "---\nid: claude-code\nname: Claude Code\nclient: claude-code\nidrels: { web-site: read-write }\n---\nNotes:\n";
  EXPECT_EQ(lib.file("bots/claude-code.md"), bot_record);
  // The session's first call: it carries the compact brief of the new Idrel.
  EXPECT_EQ(created["first_call_brief"]["idrel"], "web-site");
  // The brief is taken out because the next check compares the whole remaining reply as text. Its
  // keys are expected in alphabetical order.
  created.erase("first_call_brief");
  EXPECT_EQ(shape(created), "{\"hash\":\"" + short_hash(idrel_md) +
                                "\",\"hints\":[],\"idrel\":\"web-site\",\"ok\":true,\"path\":\"idrel.md\","
                                "\"section\":null,\"title\":\"Web Site\",\"undo_id\":\"U\"}");

  // The extra 30 seconds show the two precisions: the log line must say 09:07, the activity event
  // 09:07:30.
  lib.set_time("2026-12-14T09:07:30+01:00");
  // Each argument needs tidying: the Idrel is found by its title in other letter case, the text is
  // folded to one line, the kind is trimmed and lower-cased, and the blank ref is dropped.
  const Json logged = lib.ok("idrel_log", {{"idrel", "WEB SITE"},
                                           {"text", "Wired the\n export   button"},
                                           {"kind", " Found "},
                                           {"refs", {"T-014", " ", "workflows/render.md"}}});
  const std::string log_text =
      "# Log 2026-12\n\n- 2026-12-14 09:05 \xC2\xB7 claude-code \xC2\xB7 did \xC2\xB7 Created Idrel 'Web Site'\n"
      "- 2026-12-14 09:07 \xC2\xB7 claude-code \xC2\xB7 found \xC2\xB7 Wired the export button (refs: T-014, "
      "workflows/render.md)\n";
  EXPECT_EQ(lib.file("projects/web-site/log/2026-12.md"), log_text);
  EXPECT_EQ(shape(logged), "{\"hash\":\"" + short_hash(log_text) +
                               "\",\"hints\":[],\"idrel\":\"web-site\",\"ok\":true,\"path\":\"log/2026-12.md\","
                               "\"section\":\"2026-12\",\"undo_id\":\"U\"}");
  // The bot is already on record for this Idrel: neither file is rewritten.
  EXPECT_EQ(lib.file("bots/claude-code.md"), bot_record);
  EXPECT_EQ(lib.file("projects/web-site/idrel.md"), idrel_md);

  const auto events = lib.activity();
  ASSERT_EQ(events.size(), 2u);
  // An event names the bot as the caller gave it, "Claude Code", while the files hold the id
  // claude-code. Its undo id must equal the one in the reply.
  EXPECT_EQ(events[0], "{\"kind\":\"write\",\"at\":\"2026-12-14T09:05:00+01:00\",\"bot\":\"Claude Code\","
                       "\"idrel\":\"web-site\",\"tool\":\"idrel_create\",\"detail\":\"undo_id " +
                           created["undo_id"].get<std::string>() + "\"}");
  EXPECT_EQ(events[1], "{\"kind\":\"write\",\"at\":\"2026-12-14T09:07:30+01:00\",\"bot\":\"Claude Code\","
                       "\"idrel\":\"web-site\",\"tool\":\"idrel_log\",\"detail\":\"undo_id " +
                           logged["undo_id"].get<std::string>() + "\"}");
}

TEST(CreateAndLog, CreateRefusals) {
  OpsLibrary lib;
  lib.ok("idrel_create", {{"title", "Site"}});
  struct Case {
    Json args;
    ErrorKind kind;
    std::string message;
  };
  // 'SITE' and 'site!' both clash with the existing id site, and the message quotes the title as
  // typed. The goal of 8,193 bytes is one over the 8,192 cap, under a title that is still free.
  const std::vector<Case> cases = {
      {{{"title", " \n\t "}}, ErrorKind::invalid, "title is empty."},
      {{{"title", "SITE"}}, ErrorKind::invalid, "An Idrel named 'SITE' already exists (id site)."},
      {{{"title", "site!"}}, ErrorKind::invalid, "An Idrel named 'site!' already exists (id site)."},
      {{{"title", "Other"}, {"goal", std::string(8193, 'g')}},
       ErrorKind::refused,
       "That's over the 8 KB single-write cap. Link the file path instead of pasting it."},
  };
  for (const auto& c : cases) {
    const CoreError e = lib.err("idrel_create", c.args);
    EXPECT_EQ(e.kind, c.kind) << json_compact(c.args);
    EXPECT_EQ(e.message, c.message);
  }
  // A folder that is not an Idrel still takes its name.
  lib.put("projects/plain/notes.md", "x\n");
  // The folder plain has no idrel.md, yet the new Idrel gets the id plain-2 instead of moving into
  // it.
  EXPECT_EQ(lib.ok("idrel_create", {{"title", "Plain"}})["idrel"], "plain-2");
  EXPECT_EQ(lib.file("projects/plain-2/idrel.md").find("> (add a one-line goal)\n\n## Goal\n## Rules\n") !=
                std::string::npos,
            true);
}

}  // namespace
}  // namespace ulvane::ops_test
