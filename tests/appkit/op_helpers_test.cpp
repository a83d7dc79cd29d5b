/*
 * Tests the helpers between an app command's JSON arguments and the backend: reading a required
 * argument, wording an error, parsing the decisions file, and running an Idrel command. The first
 * tests are pure calls on values and text. The fixture then starts an app core over a temporary
 * library, so that decisions written by the real tool can be read back through the parser and
 * commands can fail with their real messages. Arguments are checked before the backend is touched,
 * and one test relies on the backend still being closed afterwards.
 */
#include "appkit/op_helpers.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "appkit/app_core.hpp"
#include "appkit/app_fixture.hpp"
#include "core/access/backend.hpp"
#include "support/fs_temp_dir.hpp"
#include "support/test_timings.hpp"

namespace fs = std::filesystem;

namespace ulvane {
namespace {

// Every failure gives the same sentence with the key in it, whether the member is absent, has
// another type or the arguments are no object at all. Nothing is converted: 5 and true are not
// turned into text. Keys match by exact case.
TEST(RequiredStrArg, ReadsOnlyAStringMemberOfAnObject) {
  struct Case {
    const char* name;
    Json args;
    const char* key;
    std::expected<std::string, std::string> want;
  };
  const Case cases[] = {
      {"a string", Json{{"idrel", "alpha"}}, "idrel", "alpha"},
      {"empty string kept", Json{{"idrel", ""}}, "idrel", ""},
      {"number", Json{{"idrel", 5}}, "idrel", std::unexpected("'idrel' is missing.")},
      {"null", Json{{"idrel", nullptr}}, "idrel", std::unexpected("'idrel' is missing.")},
      {"boolean", Json{{"idrel", true}}, "idrel", std::unexpected("'idrel' is missing.")},
      {"array", Json{{"idrel", Json::array({"a"})}}, "idrel", std::unexpected("'idrel' is missing.")},
      {"object", Json{{"idrel", Json::object()}}, "idrel", std::unexpected("'idrel' is missing.")},
      {"absent", Json{{"other", "x"}}, "idrel", std::unexpected("'idrel' is missing.")},
      {"case differs", Json{{"Idrel", "x"}}, "idrel", std::unexpected("'idrel' is missing.")},
      {"args an array", Json::array({"idrel"}), "idrel", std::unexpected("'idrel' is missing.")},
      {"args a string", Json("idrel"), "idrel", std::unexpected("'idrel' is missing.")},
      {"args null", Json(nullptr), "target", std::unexpected("'target' is missing.")},
      {"key named in the text", Json::object(), "roll_id", std::unexpected("'roll_id' is missing.")},
  };
  for (const auto& c : cases) EXPECT_EQ(required_str_arg(c.args, c.key), c.want) << c.name;
}

TEST(ErrorText, ConflictSentenceOrMessageUnchanged) {
  EXPECT_EQ(error_text(CoreError::not_found("No Idrel 'x'. Call idrel_list to see ids.")),
            "No Idrel 'x'. Call idrel_list to see ids.");
  // Only the path, the section and the hash may reach the sentence. The current text and the diff
  // are set here too, and the exact comparison shows that they are left out.
  ConflictInfo c{"idrel.md", "Goal", "now", "0123456789abcdef", "diff"};
  EXPECT_EQ(error_text(CoreError::make_conflict(c)),
            "Conflict: idrel.md#Goal changed since you read it. Nothing was written. Merge your change into the "
            "current text and retry with base_hash 0123456789abcdef.");
}

// The defaults describe an entry with a heading and no further lines: empty texts, and null for
// superseded_by. There is no supersedes parameter because that member is absent, not null, unless
// the file has the line.
Json entry(Json id, Json date, Json title, std::string decision = "", std::string why = "", std::string by = "",
           Json superseded_by = nullptr) {
  return Json{{"id", id},       {"date", date}, {"title", title},
              {"decision", decision}, {"why", why},   {"by", by}, {"superseded_by", superseded_by}};
}

TEST(DecisionEntries, Table) {
  const std::string preamble = "# Decisions: Alpha\nAppend-only. Superseded entries get a link, never a rewrite.\n";
  struct Case {
    const char* name;
    std::string text;
    Json want;
  };
  // Adds the optional member by hand for the one row that expects it.
  Json with_supersedes = entry("D-002", "2026-11-21", "B", "use B", "", "Cursor");
  with_supersedes["supersedes"] = "D-001";
  // A heading is three number signs and a blank, then split at the first two separators; parts
  // that are absent become null. Blanks beyond the separators stay, so the untrimmed row gives an
  // id with a leading blank, a date with one on each side and a title with one at the end.
  // Labelled lines need the exact case and the blank after the colon, apply to the latest heading,
  // and the last one wins. Entries come back with the one lower in the file first.
  const Case cases[] = {
      {"empty text", "", Json::array()},
      {"only title and preamble", preamble, Json::array()},
      {"title keeps further separators", "### D-004 · 2026-11-20 · Use A · not B\n",
       Json::array({entry("D-004", "2026-11-20", "Use A · not B")})},
      {"id only", "### D-007\n", Json::array({entry("D-007", nullptr, nullptr)})},
      {"id and date", "### D-008 · 2026-01-02\n", Json::array({entry("D-008", "2026-01-02", nullptr)})},
      {"exactly the four bytes", "### ", Json::array({entry("", nullptr, nullptr)})},
      {"nothing trimmed", "###  D-1 ·  x  · t \n", Json::array({entry(" D-1", " x ", "t ")})},
      {"four number signs and no blank", "#### D-001 · a · b\n###D-002 · a · b\nDecision: x\n", Json::array()},
      {"prefixed lines before any heading", "Decision: early\n### D-001 · d · t\n",
       Json::array({entry("D-001", "d", "t")})},
      {"members and a repeated line winning",
       "### D-001 · d · t\nDecision: first\nWhy: because\nBy: Claude Code\nDecision: second\n",
       Json::array({entry("D-001", "d", "t", "second", "because", "Claude Code")})},
      {"no space after the colon; case differs", "### D-001 · d · t\nDecision:x\ndecision: y\nWHY: z\n",
       Json::array({entry("D-001", "d", "t")})},
      {"other heading leaves the entry open", "### D-001 · d · t\n## Later\ntext\nWhy: still this one\n",
       Json::array({entry("D-001", "d", "t", "", "still this one")})},
      {"supersede pair, newest first",
       preamble + "\n### D-001 · 2026-11-20 · A\nDecision: use A\nBy: Cursor\nSuperseded by: D-002\n\n"
                  "### D-002 · 2026-11-21 · B\nDecision: use B\nBy: Cursor\nSupersedes: D-001\n",
       Json::array({with_supersedes, entry("D-001", "2026-11-20", "A", "use A", "", "Cursor", "D-002")})},
      {"last line without LF keeps its CR", "### D-001 · d · t\nBy: Bot\r",
       Json::array({entry("D-001", "d", "t", "", "", "Bot\r")})},
  };
  for (const auto& c : cases) EXPECT_EQ(decision_entries(c.text), c.want) << c.name;
}

TEST(DecisionEntries, CrLfReadsAsLf) {
  const std::string lf = "# Decisions: A\n\n### D-001 · d · t\nDecision: x\nWhy: y\nBy: z\nSuperseded by: D-002\n"
                         "\n### D-002 · d · u\nDecision: v\nSupersedes: D-001\n";
  std::string crlf;
  // Puts a CR before every LF. The text ends in LF, so no bare CR is left at the end, the one
  // place where it would be kept.
  for (char ch : lf) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  EXPECT_EQ(decision_entries(crlf), decision_entries(lf));
  // The comparison above would also hold if both results were empty; the count rules that out.
  EXPECT_EQ(decision_entries(lf).size(), 2u);
}

class IdrelOpTest : public ::testing::Test {
 protected:
  // The order of these members matters: each initializer uses the one before it, and destruction
  // runs backwards, so the directory goes after the fixture's hold on the app core.
  testing::PipeTempDir tmp_;
  fs::path lib_ = tmp_ / "Library";
  std::shared_ptr<AppCore> app_ = start_app_core(lib_, "/opt/ulvane/ulvane-mcp", std::nullopt, false, testing::fast_app_options());
  // A reference into the core, valid only while app_ keeps it alive; a test that resets app_ must
  // not use it afterwards.
  Backend& backend_ = *app_->backend;

  // Uses EXPECT because ASSERT needs a function that returns void. After a failure it returns an
  // empty id, so the calling test goes on and may report further failures that follow from this
  // one.
  std::string create_idrel(const std::string& title) {
    auto r = backend_.route_call("idrel_create", Json{{"title", title}, {"goal", "Test goal"}}, caller_new("Test bot"));
    EXPECT_TRUE(r) << (r ? "" : core_error_display(r.error()));
    return r ? r->value("idrel", "") : "";
  }
};

TEST_F(IdrelOpTest, DecisionsWrittenByTheToolReadBack) {
  const std::string id = create_idrel("Alpha");
  // Takes its own copy of the arguments so that the Idrel's id can be added. A failed ASSERT
  // leaves only this lambda, not the test, so the later calls still run.
  auto decide = [&](Json args) {
    args["idrel"] = id;
    auto r = backend_.route_call("idrel_decide", std::move(args), caller_new("Claude Code"));
    ASSERT_TRUE(r) << core_error_display(r.error());
  };
  decide(Json{{"title", "Use SQLite"}, {"decision", "SQLite for the index"}, {"why", "FTS5 is built in"}});
  // Has to come second: it refers to D-001, the id the first call receives. This one call must
  // show up in both entries, as supersedes in the new one and superseded_by in the old one.
  decide(Json{{"title", "Use Postgres"}, {"decision", "Postgres instead"}, {"why", "shared server"},
              {"supersedes", "D-001"}});
  auto text = backend_.route_call("idrel_read", Json{{"idrel", id}, {"path", "decisions.md"}}, caller_new("Test bot"));
  ASSERT_TRUE(text) << core_error_display(text.error());
  // Parses what the tool wrote rather than a handmade sample, so a change of format on either side
  // alone breaks this test.
  Json list = decision_entries(text->value("content", ""));
  ASSERT_EQ(list.size(), 2u) << text->dump();
  EXPECT_EQ(list[0]["id"], "D-002");
  EXPECT_EQ(list[0]["title"], "Use Postgres");
  EXPECT_EQ(list[0]["decision"], "Postgres instead");
  EXPECT_EQ(list[0]["why"], "shared server");
  // No argument named the author; it comes from the caller passed with the call.
  EXPECT_EQ(list[0]["by"], "Claude Code");
  EXPECT_EQ(list[0]["supersedes"], "D-001");
  EXPECT_EQ(list[0]["superseded_by"], nullptr);
  EXPECT_EQ(list[1]["id"], "D-001");
  EXPECT_EQ(list[1]["superseded_by"], "D-002");
  EXPECT_FALSE(list[1].contains("supersedes"));
  EXPECT_TRUE(list[1]["date"].is_string());
}

TEST_F(IdrelOpTest, ArgumentsThatAreNoObjectNeverReachTheBackend) {
  for (const Json& args : {Json::array({"idrel"}), Json("alpha"), Json(nullptr), Json{{"idrel", 5}}}) {
    EXPECT_EQ(idrel_op(*app_, "compress_preview", args), std::unexpected("'idrel' is missing."));
  }
  // Proof that the check came first: the calls neither opened the backend nor created its
  // directory in the library. Creating an Idrel earlier in this test would spoil both checks.
  EXPECT_EQ(backend_.mode_status().mode, "closed");
  EXPECT_FALSE(fs::exists(lib_ / ".ulvane"));
}

TEST_F(IdrelOpTest, RunsTheCommandWithEveryMemberAndWordsItsErrors) {
  const std::string id = create_idrel("Beta");
  auto preview = idrel_op(*app_, "compress_preview", Json{{"idrel", id}});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->value("idrel", ""), id);
  // The roll id reaches the command beside the idrel: its own refusal names it.
  auto expand = idrel_op(*app_, "compress_expand", Json{{"idrel", id}, {"roll_id", "R-00000000ab"}});
  ASSERT_FALSE(expand);
  EXPECT_EQ(expand.error(), "No roll-up R-00000000ab in this Idrel's history.");
  // The id is a valid string, so it passes the argument check and the refusal comes from the
  // command itself. Only the id is looked for, which leaves the wording free to change.
  auto unknown = idrel_op(*app_, "compress_preview", Json{{"idrel", "no-such-idrel"}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("no-such-idrel"), std::string::npos) << unknown.error();
}

}  // namespace
}  // namespace ulvane
