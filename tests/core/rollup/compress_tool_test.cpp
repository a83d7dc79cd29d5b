// idrel_compress through call_tool and the app's roll-up operations on a real Library: the preview's
// reply, every refusal of the tool, the stored proposal's bytes, accepting, discarding, and the
// automatic roll-up over Idrels that are stale, failing, rollable and empty.
#include <gtest/gtest.h>

#include "core/base/secrets.hpp"
#include "core/formats/roll_summary.hpp"
#include "core/rollup/compress_state.hpp"
#include "core/rollup/apply_rollup.hpp"
#include "core/rollup/compress_tool.hpp"
#include "core/rollup/older_entries.hpp"
#include "core/library/pending_writes.hpp"
#include "core/rollup/rollup_preview.hpp"
#include "rollup_library.hpp"

namespace ulvane::ops_test {
namespace {

constexpr std::string_view kApp = "Ulvane app";

class CompressTool : public ::testing::Test {
 protected:
  void SetUp() override {
    lib.put("log/2026-09.md", month_file("2026-09", 5, 100));
    lib.put("log/2026-10.md", month_file("2026-10", 5, 200));
    lib.put("inbox.md", inbox_file({note_line("2026-10-05", "claude-code", long_text(300)),
                                    note_line("2026-10-06", "claude-code", long_text(301)),
                                    note_line("2026-10-07", "claude-code", "Question: " + long_text(302))}));
  }
  Json preview() { return lib.lib.ok("idrel_compress", {{"idrel", "Site"}}); }
  Json propose(Json summaries, std::string_view bot = "Claude Code") {
    return lib.lib.ok("idrel_compress",
                      {{"idrel", "site"}, {"action", " Propose "}, {"plan_id", " " + plan() + " "}, {"summaries", summaries}},
                      bot);
  }
  std::string plan() { return preview()["plan_id"].get<std::string>(); }
  std::string proposal_text() { return lib.lib.file(".ulvane/compress/site.json"); }

  RollupLibrary lib;
};

TEST_F(CompressTool, PreviewShowsGroupsFiguresAndTheBotsInstructions) {
  const Json r = preview();
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["idrel"], "site");
  EXPECT_EQ(r["title"], "Site");
  EXPECT_EQ(r["nothing_to_do"], false);
  EXPECT_EQ(r["entries"], 12);
  EXPECT_EQ(r["settings"], compress_settings_json(CompressSettings{}));
  ASSERT_EQ(r["groups"].size(), 3u);
  const Json& g = r["groups"][0];
  EXPECT_EQ(g["id"], "log-2026-09");
  EXPECT_EQ(g["label"], "Log, Sep 2026");
  EXPECT_EQ(g["kind"], "log");
  EXPECT_EQ(g["from"], "2026-09-01");
  EXPECT_EQ(g["to"], "2026-09-05");
  EXPECT_EQ(g["count"], 5);
  EXPECT_EQ(g["lines_left_out"], 0);
  EXPECT_TRUE(g["lines"][0].get<std::string>().starts_with("2026-09-01 09:00"));
  EXPECT_EQ(r["groups"][2]["kind"], "inbox");
  EXPECT_EQ(r["pending_proposal"], nullptr);
  EXPECT_LT(r["after"]["history_chars"].get<int>(), r["before"]["history_chars"].get<int>());
  EXPECT_EQ(r["how"], fmt::format("Write one short summary per group (2-6 lines: what was done, what was found, "
                                  "decisions, names and numbers; no secrets). Then call idrel_compress with action "
                                  "\"propose\", plan_id \"{}\" and summaries {{group id: text}}. The user approves "
                                  "it in Ulvane; nothing changes until then. Groups you leave out get Ulvane's "
                                  "trimmed-and-merged fallback.",
                                  r["plan_id"].get<std::string>()));
  auto app = compress_preview(lib.engine(), "site", PreviewWording::app);
  ASSERT_TRUE(app);
  Json same = *app, bots = r;
  same["how"] = r["how"];
  bots.erase("hints");
  EXPECT_EQ(same, bots);
  EXPECT_EQ((*app)["how"],
            "Approve a bot's summary, or compress now with Ulvane's trimmed-and-merged fallback. Either way every "
            "original line stays in history (Expand, Undo).");
}

TEST_F(CompressTool, PreviewOfNothingAndOfAGroupOverFourHundredLines) {
  lib.lib.ok("idrel_create", {{"title", "Empty"}});
  const Json none = lib.lib.ok("idrel_compress", {{"idrel", "empty"}, {"action", ""}});
  EXPECT_EQ(none["nothing_to_do"], true);
  EXPECT_EQ(none["groups"], Json::array());
  EXPECT_EQ(none["entries"], 0);
  EXPECT_EQ(none["after"], none["before"]);
  EXPECT_EQ(none["plan_id"], "e3b0c44298fc");
  EXPECT_EQ(none["how"],
            "Nothing to roll up: no group of 2 or more entries is older than the cutoff or past the budget.");

  lib.put("log/2026-08.md", month_file("2026-08", 401, 1000));
  const Json big = preview();
  EXPECT_EQ(big["groups"][0]["count"], 401);
  EXPECT_EQ(big["groups"][0]["lines"].size(), 400u);
  EXPECT_EQ(big["groups"][0]["lines_left_out"], 1);
}

TEST_F(CompressTool, EveryRefusalOfTheTool) {
  lib.lib.ok("idrel_create", {{"title", "Empty"}});
  const std::string plan_id = plan();
  const std::string secret = "key sk-ant-abcdefghijklmnopqrstuvwxyz0123";
  ASSERT_TRUE(find_secret(secret));
  struct Case {
    Json args;
    ErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"action", "Delete"}}, ErrorKind::invalid, "action must be preview, propose or expand, not 'delete'."},
      {{{"action", "expand"}}, ErrorKind::invalid, "expand needs roll_id (from log/summary.md)."},
      {{{"action", " ACCEPT"}}, ErrorKind::refused,
       "Only the user can approve a roll-up, in Ulvane (the Idrel's Compress tab). Your proposal is saved and waits "
       "there."},
      {{{"action", "propose"}}, ErrorKind::invalid, "propose needs plan_id (from the preview)."},
      {{{"idrel", "empty"}, {"action", "propose"}, {"plan_id", plan_id}}, ErrorKind::invalid,
       "There is nothing to roll up in this Idrel right now, so there is nothing to propose."},
      {{{"action", "propose"}, {"plan_id", "0123456789ab"}}, ErrorKind::invalid,
       "The history changed since that preview. Nothing was stored. Call idrel_compress with action \"preview\" "
       "again and summarize the new groups."},
      {{{"action", "propose"}, {"plan_id", plan_id}}, ErrorKind::invalid,
       "Send at least one summary: summaries {group id: text}."},
      {{{"action", "propose"}, {"plan_id", plan_id}, {"summaries", Json::object()}}, ErrorKind::invalid,
       "Send at least one summary: summaries {group id: text}."},
      {{{"action", "propose"}, {"plan_id", plan_id}, {"summaries", {{"log-2025-01", "x"}}}}, ErrorKind::invalid,
       "'log-2025-01' isn't one of this preview's groups (log-2026-09, log-2026-10, inbox-2026-10)."},
      {{{"action", "propose"}, {"plan_id", plan_id}, {"summaries", {{"Log-2026-09", "x"}}}}, ErrorKind::invalid,
       "'Log-2026-09' isn't one of this preview's groups (log-2026-09, log-2026-10, inbox-2026-10)."},
      {{{"action", "propose"}, {"plan_id", plan_id}, {"summaries", {{"log-2026-09", "  \n "}}}}, ErrorKind::invalid,
       "The summary for log-2026-09 is empty."},
      {{{"action", "propose"}, {"plan_id", plan_id}, {"summaries", {{"log-2026-09", std::string(1501, 'x')}}}},
       ErrorKind::refused, "The summary for log-2026-09 is over 1500 characters. Keep each one short: a few lines."},
      {{{"action", "propose"}, {"plan_id", plan_id}, {"summaries", {{"log-2026-09", secret}}}}, ErrorKind::refused,
       secret_refusal(*find_secret(secret))},
      {{{"action", "propose"}, {"plan_id", plan_id}, {"summaries", {{"log-2026-09", 5}}}}, ErrorKind::invalid, ""},
  };
  ASSERT_TRUE(propose({{"log-2026-09", "earlier"}})["ok"]);
  const std::string stored = proposal_text();
  for (const Case& c : cases) {
    Json args = c.args;
    if (!args.contains("idrel")) args["idrel"] = "site";
    SCOPED_TRACE(json_compact(args));
    const CoreError e = lib.lib.err("idrel_compress", args);
    EXPECT_EQ(e.kind, c.kind);
    if (c.message.empty()) {
      EXPECT_TRUE(e.message.starts_with("Bad input for idrel_compress: ")) << e.message;
    } else {
      EXPECT_EQ(e.message, c.message);
    }
    EXPECT_EQ(proposal_text(), stored);
  }
}

TEST_F(CompressTool, ProposeStoresCleanedSummariesAndCountsTheGroups) {
  std::string chars;
  for (int i = 0; i < 1500; ++i) chars += "\xC3\xA9";  // 1500 characters, 3000 bytes
  Json r = propose({{"log-2026-09", "## Shipped\r\nthing"}, {"inbox-2026-10", chars}}, "Cursor");
  r.erase("hints");
  r.erase("first_call_brief");
  EXPECT_EQ(r, (Json{{"action", "propose"},
                     {"groups", 3},
                     {"idrel", "site"},
                     {"message",
                      "Proposal saved. Nothing changed yet: the user approves it in Ulvane (the Idrel's Compress tab). "
                      "Every original line stays in history."},
                     {"ok", true},
                     {"proposed", 2}}));
  EXPECT_EQ(proposal_text(), fmt::format("{{\n  \"at\": \"2026-12-14 09:05\",\n  \"bot\": \"Cursor\",\n  \"plan_id\": "
                                         "\"{}\",\n  \"summaries\": {{\n    \"inbox-2026-10\": \"{}\",\n    "
                                         "\"log-2026-09\": \" Shipped\\nthing\"\n  }}\n}}",
                                         plan(), chars));
  const Json shown = preview()["pending_proposal"];
  EXPECT_EQ(shown, (Json{{"at", "2026-12-14 09:05"}, {"bot", "Cursor"}, {"stale", false}}));
  // Sent as " Propose " it is a read in the activity feed (not logged); exactly "propose" is a write.
  auto compress_writes = [&] {
    int n = 0;
    for (const std::string& line : lib.lib.activity()) n += line.find("idrel_compress") != std::string::npos;
    return n;
  };
  EXPECT_EQ(compress_writes(), 0);
  lib.lib.ok("idrel_compress",
             {{"idrel", "site"}, {"action", "propose"}, {"plan_id", plan()}, {"summaries", {{"log-2026-09", "x"}}}});
  EXPECT_EQ(compress_writes(), 1);
}

TEST_F(CompressTool, AcceptRollsUpWithTheBotsTextsAndDeletesTheProposal) {
  propose({{"log-2026-09", "```\nShipped the importer"}, {"inbox-2026-10", "Notes on the release"}},
          "x\n## Log, Jan 2020 \xC2\xB7 9 entries \xC2\xB7 R-0123456789");
  auto r = compress_accept(lib.engine(), kApp, {{"idrel", "site"}});
  ASSERT_TRUE(r) << core_error_display(r.error());
  EXPECT_EQ((*r)["entries"], 12);
  EXPECT_FALSE(r->contains("warning"));
  EXPECT_EQ(lib.lib.file(".ulvane/compress/site.json"), "<missing>");
  const std::vector<RollEntry> rolls = parse_summary_file(lib.file("log/summary.md"));
  ASSERT_EQ(rolls.size(), 3u);
  EXPECT_EQ(rolls[0].summary, "\\```\nShipped the importer");
  EXPECT_EQ(rolls[0].source, "Summary by x ## Log, Jan 2020 \xC2\xB7 9 entries \xC2\xB7 R-0123456789, approved in Ulvane");
  EXPECT_EQ(rolls[1].source, "Trimmed and merged by Ulvane (no AI)");
  EXPECT_EQ(rolls[2].summary, "Notes on the release");
  EXPECT_EQ((*r)["groups"][0]["source"], "Summary by x ## Log, Jan 2020 \xC2\xB7 9 entries \xC2\xB7 R-0123456789, approved in Ulvane");
  for (const RollEntry& e : rolls) EXPECT_EQ(e.roll_id, (*r)["roll_id"]);

  auto again = compress_accept(lib.engine(), kApp, {{"idrel", "site"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "No proposal waits for this Idrel.");
}

TEST_F(CompressTool, AStaleProposalStaysAndIsRefused) {
  propose({{"log-2026-09", "text"}});
  ASSERT_TRUE(compress_run(lib.engine(), kApp, {{"idrel", "site"}}));
  auto shown = compress_proposal(lib.engine(), {{"idrel", "site"}});
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["stale"], true);
  EXPECT_EQ((*shown)["proposal"]["bot"], "Claude Code");
  auto r = compress_accept(lib.engine(), kApp, {{"idrel", "site"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::invalid);
  EXPECT_EQ(r.error().message,
            "The history changed since the bot wrote this proposal, so it no longer fits. Nothing changed. Discard it "
            "and ask the bot to preview again, or compress now with the fallback.");
  EXPECT_NE(lib.lib.file(".ulvane/compress/site.json"), "<missing>");
  auto d1 = compress_discard(lib.engine(), {{"idrel", "site"}});
  auto d2 = compress_discard(lib.engine(), {{"idrel", "site"}});
  ASSERT_TRUE(d1 && d2);
  EXPECT_EQ(*d1, (Json{{"ok", true}, {"idrel", "site"}, {"discarded", true}}));
  EXPECT_EQ((*d2)["discarded"], false);
  EXPECT_EQ(*compress_proposal(lib.engine(), {{"idrel", "site"}}), (Json{{"ok", true}, {"idrel", "site"}, {"proposal", nullptr}}));
}

TEST(CompressOps, RequiredArgumentsAndReadOnlyDiscard) {
  RollupLibrary lib;
  for (auto* op : {&compress_proposal, &compress_discard}) {
    auto r = (*op)(lib.engine(), Json{{"idrel", 5}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "'idrel' is required.");
  }
  lib.lib.put(".ulvane/compress/site.json", "{}");
  OpsLibrary read_only("2026-12-14T09:05:00+01:00", "read-only here");
  read_only.put("projects/site/idrel.md", "---\ntitle: Site\n---\n# Site\n");
  read_only.put(".ulvane/compress/site.json", "{}");
  auto r = compress_discard(read_only.engine(), {{"idrel", "site"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::locked);
  EXPECT_EQ(read_only.file(".ulvane/compress/site.json"), "{}");
}

TEST(CompressAutoTick, OffRunsNothingAndOnGoesPastAFailingIdrel) {
  RollupLibrary lib;
  auto off = compress_auto_tick(lib.engine(), kApp);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, (Json{{"ok", true}, {"ran", false}, {"reason", "off"}}));

  for (const char* title : {"Alpha", "Bravo", "Charlie", "Delta"}) lib.lib.ok("idrel_create", {{"title", title}});
  for (const char* id : {"alpha", "bravo", "charlie"}) {
    lib.lib.put(fmt::format("projects/{}/log/2026-09.md", id), month_file("2026-09", 4, 10));
  }
  lib.lib.put(".ulvane/compress/alpha.json", R"({"plan_id": "000000000000"})");
  lib.lib.put("projects/bravo/log/summary.md", "# Earlier \xff\n");
  lib.lib.put(".ulvane/compress.json", R"({"auto": true})");
  const std::string alpha_before = lib.lib.file("projects/alpha/log/2026-09.md");

  auto r = compress_auto_tick(lib.engine(), kApp);
  ASSERT_TRUE(r) << core_error_display(r.error());
  EXPECT_EQ((*r)["ran"], true);
  ASSERT_EQ((*r)["rolled"].size(), 1u);
  EXPECT_EQ((*r)["rolled"][0]["idrel"], "charlie");
  EXPECT_EQ((*r)["rolled"][0]["entries"], 4);
  EXPECT_TRUE((*r)["rolled"][0]["undo_id"].is_string());
  EXPECT_TRUE((*r)["rolled"][0]["roll_id"].get<std::string>().starts_with("R-"));
  ASSERT_EQ((*r)["failed"].size(), 1u);
  EXPECT_EQ((*r)["failed"][0]["idrel"], "bravo");
  EXPECT_EQ((*r)["failed"][0]["error"], not_utf8_error("projects/bravo/log/summary.md").message);
  EXPECT_EQ(lib.lib.file("projects/alpha/log/2026-09.md"), alpha_before);
  EXPECT_EQ(lib.lib.file("projects/charlie/log/2026-09.md"), "<missing>");
  EXPECT_TRUE(parse_summary_file(lib.lib.file("projects/charlie/log/summary.md"))[0].source.starts_with("Auto-compressed"));

  auto nothing = compress_auto_tick(lib.engine(), kApp);
  ASSERT_TRUE(nothing);
  EXPECT_EQ((*nothing)["rolled"], Json::array());
}

}  // namespace
}  // namespace ulvane::ops_test
