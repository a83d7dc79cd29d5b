// The roll-up settings and the pending proposal as files: every reading rule and every refusal of
// the settings command, the exact bytes both files get, and the group texts of an approved proposal.
#include <gtest/gtest.h>

#include "core/formats/library_layout.hpp"
#include "core/rollup/compress_state.hpp"
#include "rollup_library.hpp"

namespace ulvane::ops_test {
namespace {

// Reading never fails: a member that cannot be used falls back to its own default without touching
// the others, and a file that cannot be parsed gives all the defaults.
TEST(CompressSettingsFile, ReadingIsLenientMemberByMember) {
  struct Case {
    std::optional<std::string> file;  // none: no file
    CompressSettings want;
  };
  // A whole number out of range is moved to the nearest limit, so 0 days becomes 1 and 99999
  // becomes 3650. Another type or a number with a decimal point, even 7.0, gives the default. Days
  // are read as signed and 2^63 does not fit, so it gives 30. The budget is read as unsigned: -1
  // gives 4000, while 2^64 - 1 fits and is cut to 200000. The cut-off last row loses even its
  // readable 14.
  const Case cases[] = {
      {std::nullopt, {30, 4000, false}},
      {R"({"older_than_days": 0})", {1, 4000, false}},
      {R"({"older_than_days": -5})", {1, 4000, false}},
      {R"({"older_than_days": 99999})", {3650, 4000, false}},
      {R"({"older_than_days": 30.5})", {30, 4000, false}},
      {R"({"older_than_days": 7.0})", {30, 4000, false}},
      {R"({"older_than_days": "7"})", {30, 4000, false}},
      {R"({"older_than_days": 9223372036854775808})", {30, 4000, false}},
      {R"({"older_than_days": 14})", {14, 4000, false}},
      {R"({"budget_tokens": 100})", {30, 500, false}},
      {R"({"budget_tokens": -1})", {30, 4000, false}},
      {R"({"budget_tokens": 10000000})", {30, 200000, false}},
      {R"({"budget_tokens": 1000.0})", {30, 4000, false}},
      {R"({"budget_tokens": 18446744073709551615})", {30, 200000, false}},
      {R"({"auto": "true"})", {30, 4000, false}},
      {R"({"auto": 1})", {30, 4000, false}},
      {R"({"auto": true})", {30, 4000, true}},
      {R"([1, 2])", {30, 4000, false}},
      {R"({"older_than_days": 14, "bud)", {30, 4000, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.value_or("<none>"));
    testing_support::TempDir dir;
    if (c.file) dir.write(".ulvane/compress.json", *c.file);
    EXPECT_EQ(read_compress_settings(dir.path()), c.want);
  }
}

// The command is strict where reading is lenient: a value that reading would clamp or ignore is
// refused here with a message.
TEST(CompressSettingsFile, SetChecksEveryMemberAndWritesNothingOnFailure) {
  struct Case {
    Json args;
    std::string error;  // empty: succeeds
  };
  // -5 days is a whole number out of range, but a budget of -5 is not accepted as a whole number
  // at all, since the budget is unsigned. An explicit null is refused and not treated as absent.
  // Unknown members are ignored, and arguments that are not an object count as setting nothing.
  const Case cases[] = {
      {{{"older_than_days", 0}}, "older_than_days must be between 1 and 3650."},
      {{{"older_than_days", 3651}}, "older_than_days must be between 1 and 3650."},
      {{{"older_than_days", -5}}, "older_than_days must be between 1 and 3650."},
      {{{"older_than_days", 7.0}}, "older_than_days must be a whole number of days."},
      {{{"older_than_days", 30.5}}, "older_than_days must be a whole number of days."},
      {{{"older_than_days", "7"}}, "older_than_days must be a whole number of days."},
      {{{"older_than_days", nullptr}}, "older_than_days must be a whole number of days."},
      {{{"older_than_days", true}}, "older_than_days must be a whole number of days."},
      {Json::parse(R"({"older_than_days": 9223372036854775808})"), "older_than_days must be a whole number of days."},
      {{{"budget_tokens", -1}}, "budget_tokens must be a whole number."},
      {{{"budget_tokens", -5}}, "budget_tokens must be a whole number."},
      {{{"budget_tokens", 1000.0}}, "budget_tokens must be a whole number."},
      {{{"budget_tokens", 499}}, "budget_tokens must be between 500 and 200,000."},
      {{{"budget_tokens", 200001}}, "budget_tokens must be between 500 and 200,000."},
      {{{"auto", "yes"}}, "auto must be true or false."},
      {{{"auto", 1}}, "auto must be true or false."},
      {{{"older_than_days", 14}, {"budget_tokens", 10}}, "budget_tokens must be between 500 and 200,000."},
      {{{"older_than_days", 3650}, {"budget_tokens", 200000}, {"auto", true}, {"other", "x"}}, ""},
      {Json::array({1}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json_compact(c.args));
    RollupLibrary lib;
    // 20 is not the default, so both a write and a fall back to the defaults would show in the
    // file.
    const std::string before = R"({"older_than_days": 20})";
    lib.lib.put(".ulvane/compress.json", before);
    auto r = set_compress_settings(lib.engine(), c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(r);
      // Compares the reply with what is read back from disk, so a reply that merely echoed the
      // arguments would not be enough.
      EXPECT_EQ(json_compact((*r)["settings"]), json_compact(compress_settings_json(read_compress_settings(lib.lib.root()))));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ErrorKind::invalid);
      EXPECT_EQ(r.error().message, c.error);
      // In the row with 14 days and a budget of 10 the first member is valid, yet the file keeps
      // its 20: all members are checked before anything is written.
      EXPECT_EQ(lib.lib.file(".ulvane/compress.json"), before);
    }
  }
}

TEST(CompressSettingsFile, AnEmptySetWritesTheDefaultsInDeclaredOrder) {
  RollupLibrary lib;
  auto r = set_compress_settings(lib.engine(), Json::object());
  ASSERT_TRUE(r);
  // The file keeps the declared order and has no newline at its end. The reply below sorts its
  // keys by name, so the file cannot simply be a dump of the same Json.
  EXPECT_EQ(lib.lib.file(".ulvane/compress.json"),
            "{\n  \"older_than_days\": 30,\n  \"budget_tokens\": 4000,\n  \"auto\": false\n}");
  EXPECT_EQ(json_compact(*r), R"({"ok":true,"settings":{"auto":false,"budget_tokens":4000,"older_than_days":30}})");
  EXPECT_EQ(json_compact(compress_settings_reply(lib.lib.root())), json_compact(*r));
}

TEST(CompressSettingsFile, ReadOnlyIsLockedAndAnUnreadableFileIsADiskError) {
  OpsLibrary read_only("2026-12-14T09:05:00+01:00", "read-only here");
  // The value is invalid as well, which shows that the lock is checked before the arguments.
  auto locked = set_compress_settings(read_only.engine(), Json{{"older_than_days", "bad"}});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind, ErrorKind::locked);
  EXPECT_EQ(locked.error().message, "read-only here");

  // A folder where the file should be: there, but not readable as a file.
  RollupLibrary lib;
  // An absent file means defaults, but one that is there and cannot be read must stop the command,
  // or settings it could not see would be replaced.
  std::filesystem::create_directories(lib.lib.root() / ".ulvane/compress.json");
  auto r = set_compress_settings(lib.engine(), Json{{"auto", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::internal);
  EXPECT_TRUE(r.error().message.starts_with("Disk error: ")) << r.error().message;
}

TEST(ProposalFile, BytesAndLenientReading) {
  testing_support::TempDir dir;
  CompressProposal p;
  p.at = "2026-12-14 09:05";
  p.bot = "Claude Code";
  p.plan_id = "0123456789ab";
  // Given with the log group first, but the file lists inbox first because the ids are sorted. The
  // leading blank and the line break in the text are kept.
  p.summaries = {{"log-2026-10", " Shipped\nthing"}, {"inbox-2026-10", "notes \"quoted\""}};
  ASSERT_TRUE(write_proposal(dir.path(), "site", p));
  EXPECT_EQ(dir.read(".ulvane/compress/site.json"),
            "{\n  \"at\": \"2026-12-14 09:05\",\n  \"bot\": \"Claude Code\",\n  \"plan_id\": \"0123456789ab\",\n"
            "  \"summaries\": {\n    \"inbox-2026-10\": \"notes \\\"quoted\\\"\",\n"
            "    \"log-2026-10\": \" Shipped\\nthing\"\n  }\n}");
  auto read = read_proposal(dir.path(), "site");
  ASSERT_TRUE(read);
  EXPECT_TRUE(proposal_fits(*read, "0123456789ab"));
  EXPECT_FALSE(proposal_fits(*read, "0123456789ac"));
  EXPECT_FALSE(proposal_fits(Json::array(), "0123456789ab"));
  // The plan id must be a string: the number 5 does not fit "5", and no conversion is tried.
  EXPECT_FALSE(proposal_fits(Json{{"plan_id", 5}}, "5"));

  dir.write(".ulvane/compress/site.json", "not json");
  EXPECT_FALSE(read_proposal(dir.path(), "site"));
  dir.write(".ulvane/compress/site.json", "[1]");
  // Text that does not parse reads as no proposal, while valid JSON of the wrong shape is returned
  // as it is. Callers therefore have to ask proposal_fits before they use it.
  EXPECT_EQ(read_proposal(dir.path(), "site"), Json::array({1}));
  EXPECT_TRUE(delete_proposal(dir.path(), "site"));
  // The result tells whether there was a file to delete, so the second call gives false.
  EXPECT_FALSE(delete_proposal(dir.path(), "site"));
}

TEST(ProposalFile, GroupTextsTakeTheBotsStringsAndFallBackForTheRest) {
  std::vector<CompressGroup> groups(3);
  groups[0].id = "log-2026-10";
  groups[1].id = "log-2026-11";
  groups[2].id = "inbox-2026-10";
  for (CompressGroup& g : groups) g.entries.resize(2);
  // One usable text, one of the wrong type, one id that belongs to no group, and nothing for the
  // inbox group. The result still has one text per group in group order: the number and the gap
  // give fallbacks, and the unknown id is ignored.
  const Json proposal = {{"summaries", {{"log-2026-10", "by the bot"}, {"log-2026-11", 7}, {"log-1999-01", "x"}}}};
  const GroupTexts texts = proposal_group_texts(groups, proposal, "Cursor");
  ASSERT_EQ(texts.size(), 3u);
  // The source goes with the text: the bot is credited where its own words are used, and a
  // fallback carries the default source.
  EXPECT_EQ(texts[0], (std::pair<std::string, RollSource>{"by the bot", RollSource::by_bot("Cursor")}));
  EXPECT_EQ(texts[1], (std::pair<std::string, RollSource>{fallback_summary(groups[1]), RollSource{}}));
  EXPECT_EQ(texts[2], (std::pair<std::string, RollSource>{fallback_summary(groups[2]), RollSource{}}));
  EXPECT_EQ(proposal_group_texts(groups, Json::array(), "x")[0].second, RollSource{});
}

}  // namespace
}  // namespace ulvane::ops_test
