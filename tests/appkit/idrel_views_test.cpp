/*
 * Exercises the views that turn library files and replies into JSON for display. The log grammar
 * is tested on plain text, and the card view against a recording library whose replies the test
 * scripts, so that failures and odd shapes can be produced at will. The remaining tests run app
 * commands over a real library in a sandbox: the fixture creates one Idrel, the test writes or
 * removes files in its directory directly, and the command must show what is on disk. A failed
 * main read has to come back as an error, while failed look-ups for the cards only fall back to
 * defaults.
 */
#include "appkit/idrel_views.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "appkit/app_command.hpp"
#include "appkit/app_fixture.hpp"
#include "appkit/app_start.hpp"
#include "appkit/recording_library.hpp"
#include "core/formats/library_layout.hpp"

namespace ulvane {
namespace {

using testing::RecordingLibrary;
using testing::SentCall;

// The middle dot as its two UTF-8 bytes, with a blank on both sides; the blanks belong to the
// separator.
const std::string kDot = " \xC2\xB7 ";

// bot and kind are Json rather than strings so that a line with too few fields can expect null for
// them.
Json entry(std::string when, Json bot, Json kind, std::string text) {
  return Json{{"when", std::move(when)}, {"bot", std::move(bot)}, {"kind", std::move(kind)}, {"text", std::move(text)}};
}

// A line counts when it starts with a dash and a blank, and repeated pairs are stripped first. The
// first three separators split it, so later ones stay in the text. With fewer than four fields,
// text holds the whole line with its dash, and a field that is absent is null.
TEST(LogEntries, TheLineGrammar) {
  // In the row without blanks around the dot, the literal is split before the b: a hex escape
  // takes every hex digit that follows, so the b would otherwise become part of the byte. A CR is
  // dropped only together with its LF, which is why a last line ending in a bare CR keeps it.
  const struct {
    const char* name;
    std::string text;
    Json want;
  } cases[] = {
      {"four fields", "- 2026-11-02 09:00" + kDot + "claude-code" + kDot + "did" + kDot + "Fixed it\n",
       Json::array({entry("2026-11-02 09:00", "claude-code", "did", "Fixed it")})},
      {"five fields keep the last two together", "- w" + kDot + "b" + kDot + "k" + kDot + "one" + kDot + "two",
       Json::array({entry("w", "b", "k", "one" + kDot + "two")})},
      {"one field", "- just a note\r\n", Json::array({entry("just a note", nullptr, nullptr, "- just a note")})},
      {"three fields", "- w" + kDot + "b" + kDot + "k",
       Json::array({entry("w", "b", "k", "- w" + kDot + "b" + kDot + "k")})},
      {"a doubled dash pair reads as one", "- - x", Json::array({entry("x", nullptr, nullptr, "- - x")})},
      {"a doubled pair with fields", "- - - w" + kDot + "b" + kDot + "k" + kDot + "t", Json::array({entry("w", "b", "k", "t")})},
      {"exactly a dash and a blank", "- ", Json::array({entry("", nullptr, nullptr, "- ")})},
      {"headings, prose, blanks and bare dashes pass over", "# Log 2026-11\n\nprose\n-\n-x\n * - y\n", Json::array()},
      {"CR LF and a last line without LF", "- a\r\n- b\r", Json::array({entry("a", nullptr, nullptr, "- a"),
                                                                           entry("b\r", nullptr, nullptr, "- b\r")})},
      {"a dot without blanks is no separator", "- a\xC2\xB7" "b", Json::array({entry("a\xC2\xB7" "b", nullptr, nullptr, "- a\xC2\xB7" "b")})},
      {"empty text", "", Json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(log_entries(c.text), c.want) << c.name;
}

// The cards from replies no real Library gives: failed look-ups, odd shapes.
TEST(IdrelsView, CardsFromTheReplies) {
  auto library = std::make_shared<RecordingLibrary>();
  auto app = testing::recorded_app(library);
  // Covers the sort and the filter at once: b and d share a date, c has none, the last object has
  // numbers for both members, and the bare 5 is no object. The style that b carries itself must
  // give way to the one the view works out.
  const Json list{{"idrels", Json::array({Json{{"id", "a"}, {"updated", "2026-01-05"}, {"title", "A"}},
                                          Json{{"id", "b"}, {"updated", "2026-03-01"}, {"style", "old"}},
                                          Json{{"id", "c"}},
                                          Json{{"id", "d"}, {"updated", "2026-03-01"}},
                                          Json(5),
                                          Json{{"id", 7}, {"updated", 9}}})}};
  Json styles = nullptr;   // null: the command fails
  Json pending = nullptr;
  // Captures by reference, so assigning styles or pending later in the test changes what the next
  // view receives without setting a new reply.
  library->reply = [&](const SentCall& c) -> Result<Json> {
    if (c.target == "idrel_list") return list;
    const Json& r = c.target == "styles" ? styles : pending;
    if (r.is_null()) return fail(CoreError::internal("down"));
    return r;
  };

  // Both look-ups fail in this first pass, yet the view succeeds with the built-in default style
  // and zero counts.
  auto failed = idrels_view(*app);
  ASSERT_TRUE(failed) << failed.error();
  // The order is part of the check: the list is asked for first, then the two look-ups, also when
  // the first of them fails.
  EXPECT_EQ(library->sent(), (std::vector<SentCall>{{"tool", "idrel_list", {{"status", "active"}}},
                                                    {"admin", "styles", Json::object()},
                                                    {"admin", "pending", Json::object()}}));
  EXPECT_EQ((*failed)["default_style"], "classic");
  EXPECT_EQ((*failed)["rules_pending"], 0);
  EXPECT_EQ((*failed)["styles"], (Json::array({"classic", "unique", "retro-crt", "engraved", "glass", "wireframe", "gold",
                                               "dither", "obsidian", "constellation"})));
  std::vector<Json> ids;
  for (const Json& card : (*failed)["idrels"]) {
    ids.push_back(card["id"]);
    EXPECT_EQ(card["style"], "classic");
    EXPECT_EQ(card["style_override"], nullptr);
    EXPECT_EQ(card["seed"], nullptr);
    EXPECT_EQ(card["rules_pending"], 0);
    EXPECT_EQ(card["inbox"], 0);
  }
  // Newest first, equal `updated` in list order, no text last; the number is no card.
  EXPECT_EQ(ids, (std::vector<Json>{"b", "d", "a", "c", 7}));
  EXPECT_EQ((*failed)["idrels"][2]["title"], "A");  // the entry's own members are kept

  // Each wrong value is to be ignored by itself: the number as b's style, the seeds -1 and 1.5.
  // The good values for a in the same objects still have to arrive.
  styles = Json{{"default", "gold"},
                {"idrels", {{"a", "glass"}, {"b", 3}, {"zz", "retro-crt"}}},
                {"seeds", {{"a", 7}, {"b", -1}, {"d", 1.5}}}};
  // The total of 4 is taken from the reply and not added up from the cards, which show only 2. A
  // negative count and a count given as text both become 0.
  pending = Json{{"rules", 4}, {"idrels", {{"a", {{"rules", 2}, {"inbox", 1}}}, {"b", {{"rules", -2}, {"inbox", "3"}}}}}};
  auto shown = idrels_view(*app);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ((*shown)["default_style"], "gold");
  EXPECT_EQ((*shown)["rules_pending"], 4);
  // Same order as in the first pass: b, d, a, so a is at index 2 and d at index 1.
  const Json& cards = (*shown)["idrels"];
  EXPECT_EQ(cards[0]["id"], "b");
  EXPECT_EQ(cards[0]["style"], "gold");  // its own style is no text, so it has none
  EXPECT_EQ(cards[0]["style_override"], nullptr);
  EXPECT_EQ(cards[0]["seed"], nullptr);
  EXPECT_EQ(cards[0]["rules_pending"], 0);
  EXPECT_EQ(cards[0]["inbox"], 0);
  EXPECT_EQ(cards[2]["id"], "a");
  EXPECT_EQ(cards[2]["style"], "glass");
  EXPECT_EQ(cards[2]["style_override"], "glass");
  EXPECT_EQ(cards[2]["seed"], 7);
  EXPECT_EQ(cards[2]["rules_pending"], 2);
  EXPECT_EQ(cards[2]["inbox"], 1);
  EXPECT_EQ(cards[1]["seed"], nullptr);  // d: 1.5 is no count
  for (const Json& card : cards) EXPECT_NE(card["style"], "retro-crt");  // zz is not listed

  styles = Json{{"default", ""}};
  EXPECT_EQ((*idrels_view(*app))["default_style"], "");

  library->reply = [](const SentCall&) -> Result<Json> { return fail(CoreError::locked("The list is busy.")); };
  // Forgets the calls of the earlier passes, so the size below counts this view's calls alone.
  library->clear();
  EXPECT_EQ(idrels_view(*app), std::unexpected("The list is busy."));
  EXPECT_EQ(library->sent().size(), 1u);  // nothing after the failed list
}

// The views over a real Library in this process.
class RealViews : public ::testing::Test {
 protected:
  // The Idrel is made through the same command path the tests use, and its id is taken from the
  // reply because the later paths are built from it. A failed assertion here skips the test body,
  // but TearDown still runs, so app_ is set first.
  void SetUp() override {
    app_ = sandbox_.app();
    auto created = app_command(*app_, "idrel_create", Json{{"title", "Home lab"}});
    ASSERT_TRUE(created) << created.error();
    id_ = (*created)["idrel"].get<std::string>();
  }
  void TearDown() override { app_release(*app_); }
  std::filesystem::path dir() const { return idrel_dir(sandbox_.lib, id_); }
  // Goes around the library and replaces the file if it exists. Binary mode keeps CR LF as
  // written, and the temporary stream closes at the end of the statement, so the text is on disk
  // before the next command reads it.
  void write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories((dir() / rel).parent_path());
    std::ofstream(dir() / rel, std::ios::binary) << text;
  }

  // Declared before app_, so it is destroyed after it and the directory outlives the fixture's
  // hold on the app.
  testing::AppSandbox sandbox_;
  std::shared_ptr<AppCore> app_;
  std::string id_;
};

TEST_F(RealViews, DecisionsNewestFirstFromCrLfAndAMissingFileFails) {
  std::filesystem::remove(dir() / "decisions.md");
  auto missing = app_command(*app_, "decisions", Json{{"idrel", id_}});
  ASSERT_FALSE(missing);
  auto read = app_command(*app_, "read_file", Json{{"idrel", id_}, {"path", "decisions.md"}});
  ASSERT_FALSE(read);
  EXPECT_EQ(missing.error(), read.error());  // the read's own text

  // The second title contains the separator itself and must stay whole, since only the first two
  // separators split a heading.
  write("decisions.md", "# Decisions\r\n\r\n### D-001 \xC2\xB7 2026-11-01 \xC2\xB7 Use SQLite\r\nDecision: SQLite\r\nWhy: FTS5\r\n"
                        "By: Cursor\r\nSuperseded by: D-002\r\n\r\n### D-002 \xC2\xB7 2026-11-20 \xC2\xB7 Use A \xC2\xB7 not B\r\n"
                        "Decision: A\r\nSupersedes: D-001\r\n");
  auto shown = app_command(*app_, "decisions", Json{{"idrel", id_}});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ((*shown)["idrel"], id_);
  const Json& list = (*shown)["decisions"];
  ASSERT_EQ(list.size(), 2u);
  // superseded_by is always present and null when unset, whereas supersedes appears only if the
  // entry has such a line. Comparing the whole object pins both.
  EXPECT_EQ(list[0], (Json{{"id", "D-002"}, {"date", "2026-11-20"}, {"title", "Use A \xC2\xB7 not B"}, {"decision", "A"},
                           {"why", ""}, {"by", ""}, {"superseded_by", nullptr}, {"supersedes", "D-001"}}));
  EXPECT_EQ(list[1]["why"], "FTS5");
  EXPECT_EQ(list[1]["superseded_by"], "D-002");
  EXPECT_FALSE(list[1].contains("supersedes"));
}

TEST_F(RealViews, LogMonthsGreatestFirstWithSummaryAndOddStemsPassedOver) {
  std::filesystem::remove_all(dir() / "log");  // the month the create was logged in
  write("log/2026-10.md", "# Log 2026-10\n\n- 2026-10-03 10:00" + kDot + "cursor" + kDot + "did" + kDot + "October\n");
  write("log/2026-11.md", "# Log 2026-11\n\n- 2026-11-02 09:00" + kDot + "claude-code" + kDot + "did" + kDot + "A\n- note\n");
  write("log/summary.md", "# Summaries\n\n- 2026-09" + kDot + "app" + kDot + "rollup" + kDot + "Sum\n");
  // Neither this stem nor the next has the form of a year and a two-digit month. As text, 2026-9
  // would sort above 2026-11, so letting it in would also upset the order.
  write("log/2026-9.md", "- skipped\n");
  write("log/2026-11-02.md", "- skipped\n");
  auto shown = app_command(*app_, "log", Json{{"idrel", id_}});
  ASSERT_TRUE(shown) << shown.error();
  std::vector<std::string> months;
  for (const Json& m : (*shown)["months"]) months.push_back(m["month"]);
  // Greatest first by plain text comparison puts summary on top, because a letter sorts after the
  // digits.
  EXPECT_EQ(months, (std::vector<std::string>{"summary", "2026-11", "2026-10"}));
  const Json& nov = (*shown)["months"][1];
  EXPECT_EQ(nov["path"], "log/2026-11.md");
  EXPECT_EQ(nov["lines"], (Json::array({entry("2026-11-02 09:00", "claude-code", "did", "A"),
                                        entry("note", nullptr, nullptr, "- note")})));
  // An id of the wrong type is reported as missing, before any look-up; an unknown id gives an
  // error that names it.
  EXPECT_EQ(app_command(*app_, "log", Json{{"idrel", 3}}), std::unexpected("'idrel' is missing."));
  auto unknown = app_command(*app_, "log", Json{{"idrel", "no-such-idrel"}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("no-such-idrel"), std::string::npos) << unknown.error();
}

TEST_F(RealViews, WorkflowsAnyExtensionAndAFifoFailsWithoutStoppingTheWriter) {
  write("workflows/deploy.MD", "# Deploy the site\n\n## When\n- a release is tagged\n\n## Steps\n1. Build\n2. Upload\n\n"
                                "## Gotchas\n- the cache\n");
  auto shown = app_command(*app_, "workflows", Json{{"idrel", id_}});
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_EQ((*shown)["workflows"].size(), 1u) << shown->dump();
  const Json& wf = (*shown)["workflows"][0];
  EXPECT_EQ(wf["path"], "workflows/deploy.MD");
  EXPECT_EQ(wf["title"], "Deploy the site");
  EXPECT_EQ(wf.size(), 5u);

  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // here does. The command has to refuse it by file type, or this test would hang. The good
  // workflow beside it does not save the call: one unreadable file fails the whole list.
  ASSERT_EQ(::mkfifo((dir() / "workflows" / "y.md").c_str(), 0600), 0);
  auto fifo = app_command(*app_, "workflows", Json{{"idrel", id_}});
  ASSERT_FALSE(fifo) << fifo->dump();
  EXPECT_NE(fifo.error().find("not a regular file"), std::string::npos) << fifo.error();
  // The writer thread is free: the next call, a write, answers.
  auto next = app_command(*app_, "task_add", Json{{"idrel", id_}, {"title", "After the FIFO"}});
  EXPECT_TRUE(next) << next.error();
}

}  // namespace
}  // namespace ulvane
