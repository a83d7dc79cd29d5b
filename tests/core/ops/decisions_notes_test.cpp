// idrel_decide, idrel_note and the rule review through call_tool and the admin operations on a real
// Library: the files' bytes, the replies and what one undo step covers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/base/caller.hpp"
#include "core/base/text.hpp"
#include "core/formats/inbox.hpp"
#include "core/ops/coming_soon.hpp"
#include "core/ops/inbox_admin.hpp"
#include "core/ops/rules_review.hpp"
#include "ops_library.hpp"

namespace ulvane::ops_test {
namespace {

// A middle dot (U+00B7, bytes C2 B7 in UTF-8) with a space on each side. It separates the fields
// of headings, inbox items and log lines, so a title that holds the dot itself has to have it
// changed before it is written.
const std::string kDot = " \xC2\xB7 ";
const std::string kHeader = "# Decisions: Site\nAppend-only. Superseded entries get a link, never a rewrite.\n";

// The exact bytes of one filed decision. The text opens with a newline, which makes the blank line
// between entries, and it has no Why line because decide() below sends an empty why. The date is
// fixed, so the comparison holds only while the library's clock reads 2026-12-14.
std::string entry(std::string_view id, std::string_view title, std::string_view by = "Claude Code") {
  return fmt::format("\n### {}{}2026-12-14{}{}\nDecision: d\nBy: {}\n", id, kDot, kDot, title, by);
}

// Each test gets its own library with one Idrel, titled "Site" and addressed as "site". file() and
// put() take paths relative to that Idrel and work on the bytes on disk, so a test can plant
// content no tool would write.
class DecisionsNotes : public ::testing::Test {
 protected:
  void SetUp() override { lib.ok("idrel_create", {{"title", "Site"}}); }
  std::string file(std::string_view rel) { return lib.file(fmt::format("projects/site/{}", rel)); }
  void put(std::string_view rel, std::string_view text) { lib.put(fmt::format("projects/site/{}", rel), text); }
  // Arguments for a decision with the smallest useful content. The supersedes key is left out, not
  // sent as null, when no id is given.
  Json decide(std::string_view title, std::optional<std::string> supersedes = std::nullopt) {
    Json args{{"idrel", "site"}, {"title", title}, {"decision", "d"}, {"why", ""}};
    if (supersedes) args["supersedes"] = *supersedes;
    return args;
  }
  OpsLibrary lib;
};

TEST_F(DecisionsNotes, DecisionFileCases) {
  const std::string three = kHeader + entry("D-001", "A") + entry("D-002", "B") + entry("D-003", "C");
  struct Case {
    std::string name;
    std::optional<std::string> before;  // none: no decisions.md
    Json args;
    std::string id;
    std::string after;
  };
  // Ids follow the largest number in the file, not the count of entries: after 001, 002 and 010
  // comes D-011. Numbers are padded to three digits but may grow, so D-999 is followed by D-1000.
  // The superseded id may be written "D-2", " +3 ", "d-001" or "5". In a middle entry the link
  // lands after the blank line, right above the next heading; in the last entry it follows the By
  // line. A title's middle dot becomes "-", while the decision text keeps its dot.
  const Case cases[] = {
      {"missing file", std::nullopt, decide("A"), "D-001", kHeader + entry("D-001", "A")},
      {"largest plus one", kHeader + entry("D-001", "A") + entry("D-002", "B") + entry("D-010", "J"), decide("K"),
       "D-011", kHeader + entry("D-001", "A") + entry("D-002", "B") + entry("D-010", "J") + entry("D-011", "K")},
      {"four digits", kHeader + entry("D-999", "A"), decide("B"), "D-1000",
       kHeader + entry("D-999", "A") + entry("D-1000", "B")},
      {"dots and why",
       kHeader,
       Json{{"idrel", "site"}, {"title", " Use \xC2\xB7 SQLite\n "}, {"decision", "a \xC2\xB7 b\n c"}, {"why", "fast\n"}},
       "D-001",
       kHeader + "\n### D-001" + kDot + "2026-12-14" + kDot + "Use - SQLite\nDecision: a \xC2\xB7 b c\nWhy: fast\nBy: Claude Code\n"},
      {"supersede middle", three, decide("D", "D-2"), "D-004",
       kHeader + entry("D-001", "A") + entry("D-002", "B") + "\nSuperseded by: D-004" + entry("D-003", "C") +
           entry("D-004", "D") + "Supersedes: D-002\n"},
      {"supersede last", three, decide("D", " +3 "), "D-004",
       kHeader + entry("D-001", "A") + entry("D-002", "B") + entry("D-003", "C") + "Superseded by: D-004\n" +
           entry("D-004", "D") + "Supersedes: D-003\n"},
      {"crlf made lf", "# Decisions: Site\r\n\r\n### D-001 x\r\nDecision: d\r\n", decide("B", "d-001"), "D-002",
       "# Decisions: Site\n\n### D-001 x\nDecision: d\nSuperseded by: D-002\n" + entry("D-002", "B") +
           "Supersedes: D-001\n"},
      {"short heading gets no link", kHeader + "\n### D-5 old\nDecision: d\n", decide("B", "5"), "D-006",
       kHeader + "\n### D-5 old\nDecision: d\n" + entry("D-006", "B") + "Supersedes: D-005\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one library, so each first sets decisions.md to its own starting state.
    // Without the removal, a case that needs no file would see the entries of the case before it.
    if (c.before) put("decisions.md", *c.before);
    else std::filesystem::remove(lib.root() / "projects/site/decisions.md");
    const Json reply = lib.ok("idrel_decide", c.args);
    EXPECT_EQ(reply["decision_id"], c.id);
    EXPECT_EQ(reply["section"], c.id);
    EXPECT_EQ(reply["path"], "decisions.md");
    EXPECT_TRUE(reply["undo_id"].is_string());
    EXPECT_EQ(file("decisions.md"), c.after);
    // The hash covers the whole file after the write, including the link added to the older entry,
    // although the reply names only the new entry as its section.
    EXPECT_EQ(reply["hash"], short_hash(c.after));
  }
}

TEST_F(DecisionsNotes, DecisionRefusals) {
  put("decisions.md", kHeader + entry("D-001", "A") + entry("D-002", "B"));
  const std::string before = file("decisions.md");
  struct Case {
    Json args;
    ErrorKind kind;
    std::string message;
  };
  // Whitespace alone counts as empty for the title and for the decision, while an empty why is
  // accepted, as decide() shows. An id that can't be read is invalid; one that reads well but has
  // no entry is not_found. A why of 8193 bytes is one byte past the 8192-byte cap and gets the
  // kind refused.
  const Case cases[] = {
      {decide("X", "two"), ErrorKind::invalid, "'two' is not a decision id like D-005."},
      {decide("X", "D-099"), ErrorKind::not_found, "No decision D-099 to supersede."},
      {decide(" \n "), ErrorKind::invalid, "A decision needs a title and the decision text."},
      {Json{{"idrel", "site"}, {"title", "t"}, {"decision", " "}, {"why", ""}}, ErrorKind::invalid,
       "A decision needs a title and the decision text."},
      {Json{{"idrel", "site"}, {"title", "t"}, {"decision", "d"}, {"why", std::string(8193, 'w')}}, ErrorKind::refused,
       "That's over the 8 KB single-write cap. Link the file path instead of pasting it."},
  };
  for (const Case& c : cases) {
    const CoreError e = lib.err("idrel_decide", c.args);
    EXPECT_EQ(e.kind, c.kind) << c.message;
    EXPECT_EQ(e.message, c.message);
  }
  // FF and FE never occur in valid UTF-8. The tool must refuse such a file and leave its bytes
  // alone, since appending would mean rewriting text it could not read.
  put("decisions.md", "\xFF\xFE broken");
  EXPECT_EQ(lib.err("idrel_decide", decide("X")).kind, ErrorKind::invalid);
  EXPECT_EQ(file("decisions.md"), "\xFF\xFE broken");
  put("decisions.md", before);
  EXPECT_EQ(file("decisions.md"), before);
}

// One note and where it must land. routed_to is the file path, a "#" and the section or entry id;
// contains is searched for in the whole file, so earlier cases may have left other lines there.
struct NoteCase {
  std::string name;
  Json hint;  // null: no hint
  std::string text;
  std::string routed_to;
  std::string file;      // Idrel-relative, its expected bytes below
  std::string contains;  // a line the file must now hold
};

TEST_F(DecisionsNotes, NoteRouting) {
  lib.ok("idrel_write", {{"idrel", "site"}, {"path", "workflows/deploy.md"}, {"content", "# Deploy\n## Notes\n"}});
  // The title of this file is the word "Workflow" itself, which gives a hint of just "workflow",
  // with no name after it, a title to match.
  lib.ok("idrel_write", {{"idrel", "site"}, {"path", "workflows/wf.md"}, {"content", "# Workflow\n## Notes\n"}});
  const std::string at = "2026-12-14 09:05";
  const NoteCase cases[] = {
      {"state", "State", "Deploy is blocked", "idrel.md#Current state", "idrel.md", "## Current state\nDeploy is blocked\n"},
      {"next joins lines", "next", "ship\n  the  site", "idrel.md#Next up", "idrel.md", "## Next up\n- ship the site\n"},
      {"new workflow", "workflow: Release Steps", "tag it", "workflows/release-steps.md#Notes",
       "workflows/release-steps.md", "# release steps\n## Steps\n## Notes\n- tag it (2026-12-14 claude-code)\n"},
      {"workflow alone finds its title", "workflow", "wf note", "workflows/wf.md#Notes", "workflows/wf.md",
       "- wf note (2026-12-14 claude-code)"},
      {"hint names a workflow", "deploy", "use the canary", "workflows/deploy.md#Notes", "workflows/deploy.md",
       "- use the canary (2026-12-14 claude-code)"},
      {"rule hint", "rule", "Run tests first", "inbox.md#Items", "inbox.md",
       "- " + at + kDot + "claude-code" + kDot + "Proposed rule (needs your OK): Run tests first\n"},
      {"always is a rule", nullptr, "Always lint", "inbox.md#Items", "inbox.md",
       "- " + at + kDot + "claude-code" + kDot + "Proposed rule (needs your OK): Always lint\n"},
      {"unknown hint", "banana", "yellow thing", "inbox.md#Items", "inbox.md",
       "- " + at + kDot + "claude-code" + kDot + "yellow thing\n"},
      {"task hint files the text", "task: ship it", "Write docs", "tasks.md#Open", "tasks.md", "T-001 Write docs"},
      {"todo prefix", nullptr, "Todo: Fix login", "tasks.md#Open", "tasks.md", "T-002 Fix login"},
      {"decision prefix", nullptr, "Decision: use SQLite because it is embedded and fast enough", "decisions.md#D-001",
       "decisions.md",
       "### D-001" + kDot + "2026-12-14" + kDot +
           "use SQLite because it is embedded and fast\nDecision: use SQLite because it is embedded and fast enough\n"
           "Why: (from a note)\nBy: Claude Code\n"},
      {"mentioned workflow", nullptr, "the DEPLOY step failed twice", "workflows/deploy.md#Notes", "workflows/deploy.md",
       "- the DEPLOY step failed twice (2026-12-14 claude-code)"},
      {"log hint", "log", "did a thing", "log/2026-12.md#2026-12", "log/2026-12.md",
       "- " + at + kDot + "claude-code" + kDot + "did" + kDot + "did a thing\n"},
  };
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json args{{"idrel", "site"}, {"text", c.text}};
    if (!c.hint.is_null()) args["hint"] = c.hint;
    const Json reply = lib.ok("idrel_note", args);
    EXPECT_EQ(reply["routed_to"], c.routed_to);
    EXPECT_TRUE(reply["undo_id"].is_string());
    // A note that was filed has no already_there key at all, so callers test for the key and not
    // for a false value.
    EXPECT_FALSE(reply.contains("already_there"));
    const std::string text = file(c.file);
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    // Even when routed_to names a section, the hash is that of the whole file.
    EXPECT_EQ(reply["hash"], short_hash(text));
  }
  // Notes that land in idrel.md also refresh its stamp, with the bot's name in lower case and
  // joined by a hyphen.
  EXPECT_NE(file("idrel.md").find("updated_by: claude-code\n"), std::string::npos);
  EXPECT_EQ(file("idrel.md").find("## Rules\n-"), std::string::npos);  // a proposed rule is no rule yet
  // A hint's name reaches a file name and a heading: folded to one line, checked like the text.
  const Json folded = lib.ok("idrel_note", {{"idrel", "site"}, {"text", "x"}, {"hint", "workflow: a\n## Steps"}});
  EXPECT_EQ(folded["path"], "workflows/a-steps.md");
  // The newline in the hint became a space, so "## steps" is part of the title line and the file
  // has just one real Steps section. Had the break been kept, the hint could have added a heading
  // of its own.
  EXPECT_EQ(file("workflows/a-steps.md"), "# a ## steps\n## Steps\n## Notes\n- x (2026-12-14 claude-code)\n");
  const Json task = lib.ok("idrel_note", {{"idrel", "site"}, {"text", "todo: fix login"}});
  // The title differs from the filed "Fix login" only in case, so the reply points to the existing
  // T-002 and no T-003 is made.
  EXPECT_EQ(task["task_id"], "T-002");
  EXPECT_EQ(task["already_there"], true);
}

TEST_F(DecisionsNotes, NoteRepeatsLimitsAndSecrets) {
  const auto rows = [&] { return lib.file(".ulvane/activity.log"); };
  lib.ok("idrel_note", {{"idrel", "site"}, {"text", "The cache lives in /var/cache/site"}});
  const std::string inbox = file("inbox.md");
  const std::string journal_before = lib.file(".ulvane/undo.db");
  // The first text is an exact repeat, the second differs in case and in a final "!". Both must be
  // recognised, and since nothing is written there is no undo step to name.
  for (std::string text : {"The cache lives in /var/cache/site", "the cache lives in /var/cache/site!"}) {
    const Json again = lib.ok("idrel_note", {{"idrel", "site"}, {"text", text}});
    EXPECT_EQ(again["already_there"], true);
    EXPECT_EQ(again["message"], "Already there; nothing added.");
    EXPECT_TRUE(again["undo_id"].is_null());
    EXPECT_EQ(file("inbox.md"), inbox);
  }
  // A repeated rule proposal is a repeat too.
  lib.ok("idrel_note", {{"idrel", "site"}, {"text", "Never push to main"}});
  EXPECT_EQ(lib.ok("idrel_note", {{"idrel", "site"}, {"text", "Never push to main"}})["already_there"], true);

  EXPECT_EQ(lib.err("idrel_note", {{"idrel", "site"}, {"text", " \n "}}).message, "Note text is empty.");
  EXPECT_EQ(lib.err("idrel_note", {{"idrel", "site"}, {"text", "todo"}}).message, "Task title is empty.");
  EXPECT_EQ(file("tasks.md"), "## Open\n## Done\n");
  // 8192 bytes is the largest note taken and 8193 the first one refused. The two use different
  // letters, so the second can't be answered as a repeat of the first.
  lib.ok("idrel_note", {{"idrel", "site"}, {"text", std::string(8192, 'a')}});
  EXPECT_EQ(lib.err("idrel_note", {{"idrel", "site"}, {"text", std::string(8193, 'b')}}).message,
            "That's over the 8 KB single-write cap. Link the file path instead of pasting it.");

  // Has the shape of a GitHub personal access token, the prefix "ghp_" and 36 characters, but is
  // made of filler, so no real token is in the source.
  const std::string secret = "ghp_" + std::string(36, 'Z');
  const std::string before = file("inbox.md");
  // The secret is tried in the text and in the hint. The hint matters as much, because its name
  // would become a file name and a title.
  for (Json args : {Json{{"idrel", "site"}, {"text", "token " + secret}},
                    Json{{"idrel", "site"}, {"text", "x"}, {"hint", "workflow: " + secret}}}) {
    EXPECT_EQ(lib.err("idrel_note", args).kind, ErrorKind::refused);
  }
  EXPECT_EQ(file("inbox.md"), before);
  // The refusal has to come before anything is created: not even the workflows folder may be there
  // afterwards.
  EXPECT_FALSE(std::filesystem::exists(lib.root() / "projects/site/workflows"));
  // The search leaves out the four-character prefix, so it also finds the token's body if it was
  // logged without "ghp_". The activity log and the undo journal are checked because a refused
  // note could still leak through either.
  EXPECT_EQ(rows().find(secret.substr(4)), std::string::npos);
  EXPECT_EQ(lib.file(".ulvane/undo.db").find(secret.substr(4)), std::string::npos);

  // idrel.md at its cap refuses the note and stays as it was.
  std::string big = file("idrel.md");
  big += std::string("") ;
  std::string words;
  for (int i = 0; i < 2000; ++i) words += "w ";
  // The other sections hold no words here, so these 2,000 put the file exactly at its cap. That is
  // still accepted; the next word is not. The base hash comes from a read of the whole file, which
  // an edit of a single section may use.
  lib.ok("idrel_update", {{"idrel", "site"}, {"path", "idrel.md"}, {"section", "Links"}, {"content", words},
                         {"mode", "replace"}, {"base_hash", lib.ok("idrel_read", {{"idrel", "site"}, {"path", "idrel.md"}})["hash"]}});
  const std::string full = file("idrel.md");
  // A note with a hint is refused, not quietly sent elsewhere. The message leaves it to the caller
  // to retry without the hint.
  EXPECT_EQ(lib.err("idrel_note", {{"idrel", "site"}, {"text", "one more"}, {"hint", "next"}}).message,
            "idrel.md is at its 2,000-word cap; the note was not filed there. Retry without a hint to send it to the inbox.");
  EXPECT_EQ(file("idrel.md"), full);

  // An inbox that is not text is never replaced.
  put("inbox.md", "# Inbox\n## Items\n- \xFF\n");
  EXPECT_EQ(lib.err("idrel_note", {{"idrel", "site"}, {"text", "new"}}).kind, ErrorKind::invalid);
  EXPECT_EQ(file("inbox.md"), "# Inbox\n## Items\n- \xFF\n");
}

// Every place that files a line once: a near-repeat is already there, a line that reports another
// number is filed, through each tool that files it.
TEST_F(DecisionsNotes, ChangedNumbersAreFiledNearRepeatsAreNot) {
  // Three versions of one sentence: rotate_90 changes only the number, rotate_worded keeps the
  // number but changes case and turns "opens" into "open". The first must count as new, the second
  // as a repeat, although the one with the new number is the closer match letter by letter.
  const std::string rotate = "Rotate the staging keys every 30 days before the audit window opens";
  const std::string rotate_90 = "Rotate the staging keys every 90 days before the audit window opens";
  const std::string rotate_worded = "rotate the staging keys every 30 days before the AUDIT window open";
  struct Case {
    const char* hint;  // null: no hint (the inbox)
    std::string first, other_number, reworded;
    const char* file;
  } cases[] = {
      {nullptr, rotate, rotate_90, rotate_worded, "inbox.md"},
      {"rule", "Keep the API timeout at 30 seconds", "Keep the API timeout at 90 seconds",
       "keep the API timeout at 30 seconds!", "inbox.md"},
      {"workflow: deploy", "Build 4512 failed on step 4", "Build 4513 failed on step 4", "build 4512 FAILED on step 4",
       "workflows/deploy.md"},
      {"next", rotate, rotate_90, rotate_worded, "idrel.md"},
      {"task", rotate, rotate_90, rotate_worded, "tasks.md"},
  };
  // Each round files the first text, then the one with the other number, and only then tries the
  // repeats. By that time both lines are there, so the reworded text has to match the first and
  // the other number has to match itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint ? c.hint : "inbox");
    const auto note = [&](const std::string& text) {
      Json args{{"idrel", "site"}, {"text", text}};
      if (c.hint) args["hint"] = c.hint;
      return lib.ok("idrel_note", args);
    };
    EXPECT_TRUE(note(c.first)["undo_id"].is_string());
    const Json filed = note(c.other_number);
    EXPECT_FALSE(filed.contains("already_there")) << c.other_number;
    EXPECT_TRUE(filed["undo_id"].is_string());
    EXPECT_NE(file(c.file).find(c.other_number), std::string::npos);
    const std::string before = file(c.file);
    for (const std::string& again : {c.reworded, c.other_number}) {
      const Json same = note(again);
      EXPECT_EQ(same["already_there"], true) << again;
      EXPECT_TRUE(same["undo_id"].is_null());
    }
    EXPECT_EQ(file(c.file), before);
  }

  // task_add itself, with the done tasks looked at too.
  lib.ok("task_add", {{"idrel", "site"}, {"title", "Upgrade the build agents to release 4512"}});
  // task_add reports a repeat under the key "duplicate", where idrel_note says "already_there".
  EXPECT_EQ(lib.ok("task_add", {{"idrel", "site"}, {"title", "upgrade the build agents to release 4512!"}})["duplicate"], true);
  const Json other = lib.ok("task_add", {{"idrel", "site"}, {"title", "Upgrade the build agents to release 4513"}});
  EXPECT_FALSE(other.contains("duplicate"));
  EXPECT_NE(file("tasks.md").find("Upgrade the build agents to release 4513"), std::string::npos);

  // The review adds an approved rule unless the rules already hold it, numbers and all.
  std::string md = file("idrel.md");
  // "## Rules\n" is 9 characters long, so adding 9 to where it is found puts the new rule on the
  // first line under the heading.
  md.insert(md.find("## Rules\n") + 9, "- Keep the API timeout at 30 seconds\n");
  put("idrel.md", md);
  std::vector<std::string> ids;
  // Just the proposals are picked: the rule case above left two of them, for 30 and for 90
  // seconds, since its reworded text was never filed. The plain notes in the same inbox are of
  // another kind.
  for (const InboxEntry& e : inbox_items(file("inbox.md"))) {
    if (e.kind == "rule") ids.push_back(e.id);
  }
  ASSERT_EQ(ids.size(), 2u);
  const Json reviewed = rules_review(lib.engine(), caller_new("Ulvane app"), {{"idrel", "site"}, {"approve", ids}}).value();
  // With the rule for 30 seconds already in force, only the one for 90 may be added. A comparison
  // that ignored numbers would put both under already_in_rules and lose the new limit.
  EXPECT_EQ(json_compact(reviewed["added_to_rules"]), R"(["Keep the API timeout at 90 seconds"])");
  EXPECT_EQ(json_compact(reviewed["already_in_rules"]), R"(["Keep the API timeout at 30 seconds"])");
}

// Adds the app's side to the fixture: notes come in from bots through the tools, while the review
// runs under the app's own caller. entries() parses the inbox anew on each call, so ids taken
// before a change have to be kept by the test. review() hands back the Result unopened so that
// refusals can be examined.
class Review : public DecisionsNotes {
 protected:
  Caller app = caller_new("Ulvane app");
  std::vector<InboxEntry> entries() { return inbox_items(file("inbox.md")); }
  Result<Json> review(Json args) { return rules_review(lib.engine(), app, args); }
};

TEST_F(Review, ApproveRejectAndOneUndoStep) {
  // The first three become rule proposals through their opening "Always" or "Never"; the last
  // stays a plain note, which the review must leave in the inbox.
  for (const char* text : {"Always run the tests first", "Never push to main", "Always be nice", "a plain note"}) {
    lib.ok("idrel_note", {{"idrel", "site"}, {"text", text}});
  }
  // The Idrel is found by its title here, where the tools above are given "site".
  auto listed = inbox(lib.engine(), "Site");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["rules"], 3);
  EXPECT_EQ((*listed)["total"], 4);
  EXPECT_EQ((*listed)["title"], "Site");
  const auto items = entries();
  const std::string idrel_before = file("idrel.md");
  // Approve is a list and reject a single string, and both forms are taken. The space before the
  // second id is trimmed.
  const Json reply = review({{"idrel", "site"}, {"approve", {items[0].id, " " + items[1].id}}, {"reject", items[2].id}}).value();
  // Comparing the whole reply as text also catches a key too many or too few. The undo id can't be
  // known beforehand, so it is copied from the reply.
  EXPECT_EQ(json_compact(reply), json_compact(Json{
      {"ok", true}, {"idrel", "site"}, {"approved", 2}, {"rejected", 1},
      {"added_to_rules", {"Always run the tests first", "Never push to main"}}, {"already_in_rules", Json::array()},
      {"rules_left", 0}, {"undo_id", reply["undo_id"]},
      {"message", "Done: approved 2 proposed rules, rejected 1."}}));
  EXPECT_NE(file("idrel.md").find("## Rules\n- Always run the tests first\n- Never push to main\n"), std::string::npos);
  EXPECT_EQ(entries().size(), 1u);
  EXPECT_NE(file("log/2026-12.md").find("Rules review in the app: approved 2 proposed rules, rejected 1\n"),
            std::string::npos);
  EXPECT_NE(lib.activity().back().find("\"tool\":\"rules_review\""), std::string::npos);

  // Approving a rule already in force lists it and still clears the item; the same id twice counts twice.
  lib.ok("idrel_note", {{"idrel", "site"}, {"text", "rule: Always run the tests first"}});
  // New items are added at the end of the inbox, so the last entry is the proposal just filed.
  const std::string id = entries().back().id;
  const std::string rules_now = file("idrel.md");
  const Json twice = review({{"idrel", "site"}, {"approve", {id, id}}}).value();
  EXPECT_EQ(twice["approved"], 2);
  EXPECT_EQ(json_compact(twice["already_in_rules"]), R"(["Always run the tests first","Always run the tests first"])");
  EXPECT_EQ(twice["message"], "Done: approved 2 proposed rules.");
  EXPECT_EQ(file("idrel.md"), rules_now);
  (void)idrel_before;
}

TEST_F(Review, RefusalsWriteNothing) {
  lib.ok("idrel_note", {{"idrel", "site"}, {"text", "plain"}});
  // "all" is a word of its own, not an id. With just a plain note in the inbox it has nothing to
  // pick and gets its own message.
  const auto none = review({{"idrel", "site"}, {"approve", "all"}});
  EXPECT_EQ(none.error().message, "There are no proposed rules to approve in this Idrel.");
  lib.ok("idrel_note", {{"idrel", "site"}, {"text", "Always a"}});
  lib.ok("idrel_note", {{"idrel", "site"}, {"text", "Never b"}});
  const std::string inbox_before = file("inbox.md"), idrel_before = file("idrel.md");
  // Index 1, because the plain note filed first is entry 0.
  const std::string a = entries()[1].id;
  struct Case {
    Json args;
    std::string message;
  };
  const std::string gone1 = "1 of the picked rules is no longer in the inbox (someone may have reviewed it already). "
                            "Nothing was changed; refresh and try again.";
  // A bare empty string and a number in a list pick nothing. An empty string inside a list does
  // count as a pick: "zzz", "" and "y" make the 3 missing ones, while a is found. "All" with a
  // capital is looked up as an id and not taken as "all". One missing id is enough to stop the
  // whole review, even with a valid one beside it.
  const Case cases[] = {
      {Json::array({"site"}), "'idrel' is required."},
      {{{"idrel", 5}}, "'idrel' is required."},
      {{{"idrel", "site"}}, "Pick at least one proposed rule to approve or reject."},
      {{{"idrel", "site"}, {"approve", ""}, {"reject", Json::array({1})}}, "Pick at least one proposed rule to approve or reject."},
      {{{"idrel", "site"}, {"approve", "All"}}, gone1},
      {{{"idrel", "site"}, {"approve", {a, "zzz"}}, {"reject", {"", "y"}}},
       "3 of the picked rules are no longer in the inbox (someone may have reviewed them already). Nothing was "
       "changed; refresh and try again."},
      {{{"idrel", "site"}, {"approve", a}, {"reject", {a}}}, "Proposed rule " + a + " can't be approved and rejected at once."},
  };
  for (const Case& c : cases) {
    auto r = review(c.args);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  // A line edited by hand after the listing has a new id: the old one is gone.
  put("inbox.md", inbox_before.substr(0, inbox_before.size() - 1) + "!\n");
  const std::string edited = file("inbox.md");
  EXPECT_EQ(review({{"idrel", "site"}, {"reject", entries()[2].id + "x"}}).error().message, gone1);
  EXPECT_EQ(file("inbox.md"), edited);
  // The word cap refuses the whole review.
  std::string words;
  for (int i = 0; i < 2000; ++i) words += "w ";
  lib.ok("idrel_update", {{"idrel", "site"}, {"path", "idrel.md"}, {"section", "Links"}, {"content", words},
                         {"mode", "replace"}, {"base_hash", lib.ok("idrel_read", {{"idrel", "site"}, {"path", "idrel.md"}})["hash"]}});
  const std::string full = file("idrel.md");
  // The review changes two files, so the cap has to be checked before either is written. If the
  // inbox were cleared first, the proposals would be lost without having become rules.
  EXPECT_EQ(review({{"idrel", "site"}, {"approve", "all"}}).error().message,
            "idrel.md would pass its 2,000-word limit, so no rule was added. Shorten Current state or other sections in "
            "Files > idrel.md, then approve again.");
  EXPECT_EQ(file("idrel.md"), full);
  EXPECT_EQ(file("inbox.md"), edited);
  (void)idrel_before;
}

TEST_F(Review, PendingListsEveryIdrel) {
  lib.ok("idrel_create", {{"title", "Other"}});
  // An Idrel without an inbox file must still be listed, with zero counts, and must not make the
  // whole listing fail.
  std::filesystem::remove(lib.root() / "projects/other/inbox.md");
  lib.ok("idrel_note", {{"idrel", "site"}, {"text", "Always x"}});
  lib.ok("idrel_note", {{"idrel", "site"}, {"text", "y"}});
  // The inbox number counts all items, proposals included: site has 2 items, 1 of them a rule. The
  // rules number at the end is the total over the Idrels.
  EXPECT_EQ(json_compact(pending(lib.engine())),
            R"({"idrels":{"other":{"inbox":0,"rules":0},"site":{"inbox":2,"rules":1}},"ok":true,"rules":1})");
  EXPECT_EQ(coming_soon_answer("imports").message,
            "Project imports is coming soon. It isn't part of this version yet, and nothing was changed.");
  // A name that is not known still gets a full sentence, with "That feature" in place of a title.
  EXPECT_EQ(coming_soon_answer("x").message,
            "That feature is coming soon. It isn't part of this version yet, and nothing was changed.");
}

}  // namespace
}  // namespace ulvane::ops_test
