// Staging a roll-up into an overlay: which lines leave which files, when a month file goes, the
// exact text of log/summary.md after two roll-ups (golden), the section texts, and the refusal to
// stage over a file that exists but cannot be read.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/formats/roll_summary.hpp"
#include "core/library/pending_writes.hpp"
#include "core/rollup/stage_rollup.hpp"
#include "rollup_library.hpp"

namespace ulvane::ops_test {
namespace {

namespace fs = std::filesystem;

// Compares `text` byte for byte with a file under rollup-golden; both streams are binary, so line
// ends are not translated. With ULVANE_WRITE_GOLDEN set, it writes the file and returns before the
// comparison, so such a run proves nothing about the text.
void check_golden(std::string_view name, const std::string& text) {
  const fs::path file = fs::path(ULVANE_FIXTURES) / "rollup-golden" / name;
  if (std::getenv("ULVANE_WRITE_GOLDEN")) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return;
  }
  // A golden file that is absent reads as an empty string, so the comparison fails for any text
  // that is not empty.
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(text, s.str()) << name;
}

// `day` is cut at fixed positions and must be YYYY-MM-DD: "2026-10-03" gives 2026, 10 and 3.
// `line` is given without its line end.
CompressEntry entry(std::string path, std::string line, std::string_view day) {
  CompressEntry e;
  e.path = std::move(path);
  e.line = std::move(line);
  e.date = std::chrono::year_month_day{std::chrono::year(std::stoi(std::string(day.substr(0, 4)))),
                                       std::chrono::month(std::stoul(std::string(day.substr(5, 2)))),
                                       std::chrono::day(std::stoul(std::string(day.substr(8, 2))))};
  return e;
}

CompressGroup group(std::string id, std::string label, std::vector<CompressEntry> entries) {
  CompressGroup g;
  g.id = std::move(id);
  g.label = std::move(label);
  g.entries = std::move(entries);
  return g;
}

// These paths start at the Library's root, as the keys of the overlay do, while `lib.put` takes
// paths below projects/site.
const std::string kOct = "projects/site/log/2026-10.md";
const std::string kNov = "projects/site/log/2026-11.md";
const std::string kInbox = "projects/site/inbox.md";
const std::string kSummary = "projects/site/log/summary.md";

TEST(StageRollup, LinesLeaveTheirFilesAndEmptyMonthsGo) {
  RollupLibrary lib;
  // One line ends in CRLF and "- twin" stands twice, to show that an entry matches without its
  // line end and takes one line, not all its equals.
  lib.put("log/2026-10.md", "# Log 2026-10\n\n- a\r\n- twin\n- b\n- twin\n");
  lib.put("log/2026-11.md", "# Log 2026-11\n\n- c\n\n- d");
  lib.put("inbox.md", inbox_file({"- n1", "- n2"}));
  const std::vector<CompressGroup> groups = {
      group("log-2026-10", "Log, Oct 2026",
            {entry(kOct, "- a", "2026-10-01"), entry(kOct, "- twin", "2026-10-02"), entry(kOct, "- gone", "2026-10-03")}),
      group("log-2026-11", "Log, Nov 2026", {entry(kNov, "- c", "2026-11-01"), entry(kNov, "- d", "2026-11-02")}),
      group("inbox-2026-10", "Inbox notes, Oct 2026",
            {entry(kInbox, "- n1", "2026-10-05"), entry(kInbox, "- n2", "2026-10-05")}),
  };
  // Texts go with groups by position, so both lists need the same length and order.
  const GroupTexts texts = {{"one", RollSource{}}, {"two", RollSource{}}, {"three", RollSource{}}};
  PendingWrites pending;
  ASSERT_TRUE(stage_rollup(lib.engine(), pending, "site", groups, texts, "R-0123456789"));
  // Of the two twins the first left and the later one stayed, after "- b".
  EXPECT_EQ(pending.entries.at(kOct), "# Log 2026-10\n\n- b\n- twin\n");
  // An entry without a value stands for a file to delete. Only the heading and blank lines were
  // left, and those do not keep a month file alive.
  EXPECT_FALSE(pending.entries.at(kNov).has_value());
  // The inbox loses its last item too, but it stays with its heading text.
  EXPECT_EQ(pending.entries.at(kInbox), "# Inbox\nNotes waiting to be filed.\n\n## Items\n");
  EXPECT_TRUE(pending.entries.at(kSummary)->starts_with(kSummaryHeader));
}

TEST(StageRollup, SummaryFileAfterTwoRollUps) {
  RollupLibrary lib;
  lib.put("log/2026-10.md", "# Log 2026-10\n\n- a\n- b\n- c\n");
  const std::vector<CompressGroup> first = {
      group("log-2026-10", "Log, Oct 2026", {entry(kOct, "- a", "2026-10-03"), entry(kOct, "- b", "2026-10-29")})};
  PendingWrites one;
  ASSERT_TRUE(stage_rollup(lib.engine(), one, "site", first,
                           {{"  ## Shipped the importer\n```\nkept\n", RollSource::by_bot("builder-bot")}},
                           "R-0f3a9c2b1d"));
  const std::string after_one = *one.entries.at(kSummary);
  // Staging fills only the overlay, and the second roll-up starts with a new one, so the first
  // summary has to be put in the Library for the second to append to it.
  lib.put("log/summary.md", after_one);
  const std::vector<CompressGroup> second = {
      group("log-2026-10", "Log, Oct 2026", {entry(kOct, "- c", "2026-10-30")}),
      group("inbox-2026-10", "Inbox notes, Oct 2026",
            {entry(kInbox, "- x", "2026-10-01"), entry(kInbox, "- y", "2026-10-02")})};
  PendingWrites two;
  ASSERT_TRUE(stage_rollup(lib.engine(), two, "site", second,
                           {{"Fallback text.\n- item", RollSource{}},
                            {"auto", RollSource{RollSource::Kind::automatic, {}}}},
                           "R-1a2b3c4d5e"));
  check_golden("summary-two-rollups.md", *two.entries.at(kSummary));
  const std::vector<RollEntry> read = parse_summary_file(*two.entries.at(kSummary));
  ASSERT_EQ(read.size(), 3u);
  // Sections are read in file order, the older roll-up first. The text has lost its heading marks
  // and outer blanks, its fence is escaped, and the source comes back without the full stop that
  // ends it in the file.
  EXPECT_EQ(read[0], (RollEntry{"R-0f3a9c2b1d", "Log, Oct 2026", "2026-10-03", "2026-10-29",
                                "Summary by builder-bot, approved in Ulvane", "Shipped the importer\n\\```\nkept", 2}));
  EXPECT_EQ(read[1].count, 1u);
  EXPECT_EQ(read[2].source, "Auto-compressed by Ulvane (trimmed and merged, no AI)");
}

TEST(StageRollup, SectionHeadingsAndTheFileAroundThem) {
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    std::vector<RollSection> sections;
    std::string want;
  };
  // The padded text and the count of 1 test trimming and the singular "1 entry".
  RollSection one{"Log, Jan 2025", 1, "2025-01-03", "2025-01-03", RollSource{}, " text \n"};
  RollSection twelve{"Log, Jan 2025", 12, "2025-01-03", "2025-01-29", RollSource::by_bot("bot"), "x"};
  const std::string dot = kDot;
  // No file and an empty file differ: the first gets the header, the second counts as a text
  // lacking its final line end. It gains one, then the blank line before the section, hence two
  // line ends before "##".
  const Case cases[] = {
      {"a new file gets the header", std::nullopt, {one},
       std::string(kSummaryHeader) + "\n## Log, Jan 2025" + dot + "1 entry" + dot +
           "R-0f3a9c2b1d\nFrom 2025-01-03 to 2025-01-03. Trimmed and merged by Ulvane (no AI).\ntext\n"},
      {"an empty file gains one line end and no header", std::string(), {twelve},
       "\n\n## Log, Jan 2025" + dot + "12 entries" + dot +
           "R-0f3a9c2b1d\nFrom 2025-01-03 to 2025-01-29. Summary by bot, approved in Ulvane.\nx\n"},
      {"a text without a final line end gains one", std::string("old"), {},
       "old\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand so that a missing value stays missing and does not turn into an empty text.
    std::optional<std::string_view> existing;
    if (c.existing) existing = *c.existing;
    EXPECT_EQ(append_roll_sections(existing, c.sections, "R-0f3a9c2b1d"), c.want);
  }
}

// Written as it stands, the name would put a well-formed heading with its own roll id on a new
// line, and the parser would find two sections. One section with the real id and text must come
// back.
TEST(StageRollup, ABotNameWithALineBreakCannotForgeASection) {
  RollSection s{"Log, Jan 2025", 2, "2025-01-03", "2025-01-04",
                RollSource::by_bot("x\n## Log, Jan 2020 \xC2\xB7 9 entries \xC2\xB7 R-0123456789"), "real"};
  const std::string text = append_roll_sections(std::nullopt, {s}, "R-aaaaaaaaaa");
  const std::vector<RollEntry> read = parse_summary_file(text);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].roll_id, "R-aaaaaaaaaa");
  EXPECT_EQ(read[0].summary, "real");
}

// Marks go from the start of each line, even inside a fence, and before fences are looked for:
// "#```" first becomes "```" and is then escaped. In the other order a bare fence would be left.
TEST(StageRollup, TheCleanerStripsHeadingMarksAndEscapesFences) {
  const std::pair<std::string, std::string> cases[] = {
      {"## Shipped\nthing", " Shipped\nthing"},
      {"###\nx", "\nx"},
      {"```\n## hidden", "\\```\n hidden"},
      {"  ~~~ js\nx", "  \\~~~ js\nx"},
      {"#```", "\\```"},
      {"a\r\nb", "a\nb"},
      {"plain `code`", "plain `code`"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(clean_summary_text(in), want) << in;
    // Cleaning must be stable: an escaped fence gains no second backslash.
    EXPECT_EQ(clean_summary_text(want), want) << "twice: " << in;
  }
}

TEST(StageRollup, AFileThatCannotBeReadStopsTheStaging) {
  RollupLibrary lib;
  lib.put("log/2026-10.md", "# Log\n\n- a\n- b\n");
  // The byte \xff is never valid UTF-8. Were this file taken as missing, a fresh header and the
  // new section would replace the earlier summaries.
  lib.put("log/summary.md", std::string(kSummaryHeader) + "\n## earlier \xff\n");
  const std::vector<CompressGroup> groups = {
      group("log-2026-10", "Log, Oct 2026", {entry(kOct, "- a", "2026-10-01"), entry(kOct, "- b", "2026-10-02")})};
  PendingWrites pending;
  auto r = stage_rollup(lib.engine(), pending, "site", groups, {{"s", RollSource{}}}, "R-0123456789");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, not_utf8_error(kSummary).message);

  // The summary is readable again, so the next refusal can come only from the month file.
  lib.put("log/summary.md", "");
  lib.put("log/2026-10.md", "# Log\n\n- a\n- b \xff\n");
  PendingWrites again;
  r = stage_rollup(lib.engine(), again, "site", groups, {{"s", RollSource{}}}, "R-0123456789");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, not_utf8_error(kOct).message);
}

}  // namespace
}  // namespace ulvane::ops_test
