// Which lines qualify for a roll-up and how they group, read from a real Library through an overlay;
// the plan id against a SHA-256 built here; the fallback summary's texts.
#include <gtest/gtest.h>

#include "core/base/text.hpp"
#include "core/library/pending_writes.hpp"
#include "core/rollup/older_entries.hpp"
#include "rollup_library.hpp"

namespace ulvane::ops_test {
namespace {

using Groups = std::vector<std::pair<std::string, std::vector<std::string>>>;  // id, lines

// Keeps only ids and lines, in the order received, so one comparison checks membership, group
// order and entry order together. Labels, paths and texts are checked in GroupFieldsAndPlanId.
Groups shape(const std::vector<CompressGroup>& groups) {
  Groups out;
  for (const CompressGroup& g : groups) {
    std::vector<std::string> lines;
    for (const CompressEntry& e : g.entries) lines.push_back(e.line);
    out.emplace_back(g.id, lines);
  }
  return out;
}

// Lines are written in the order given, under a heading that must not be taken for an entry. The
// cases mostly pass the newest first, so the oldest-first results show a real sort.
std::string lines_of(const std::vector<std::string>& lines) {
  std::string out = "# Log\n\n";
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST(OlderEntries, WhichLinesQualifyAndHowTheyGroup) {
  const std::string a = log_line("2026-10-02", "cursor", "did", long_text(1));
  const std::string b = log_line("2026-10-01", "cursor", "found", long_text(2));
  // With days at 30 the cutoff is 2026-11-14, thirty days before 2026-12-14. This line and the
  // next one sit on either side of it.
  const std::string on_cutoff = log_line("2026-11-14", "cursor", "did", long_text(3));
  const std::string day_before = log_line("2026-11-13", "cursor", "did", long_text(4));
  const std::string nov_old = log_line("2026-11-01", "cursor", "did", long_text(5));
  // The filler is measured against a line with empty text, so the finished line has exactly 796
  // characters whatever log_line puts around it. The lines below replace its first character with
  // a digit, which makes them distinct at the same length.
  const std::string big = std::string(796 - char_count(log_line("2026-12-13", "b", "did", "")), 'x');
  const std::string long1 = log_line("2026-12-14", "b", "did", "1" + big.substr(1));
  const std::string long2 = log_line("2026-12-14", "b", "did", "2" + big.substr(1));
  const std::string long3 = log_line("2026-12-14", "b", "did", "3" + big.substr(1));
  const std::string long4 = log_line("2026-12-13", "b", "did", "4" + big.substr(1));
  const std::string dec_old = log_line("2026-12-01", "b", "did", long_text(6));
  // The budget case depends on this length; if the line format changed, this would fail first and
  // show why.
  ASSERT_EQ(char_count(long4), 796u);
  // Both short lines are old enough to go, so only the small saving can keep them from forming a
  // group.
  const std::string short1 = log_line("2026-09-01", "b", "did", "x");
  const std::string short2 = log_line("2026-09-02", "b", "did", "y");
  // Lacks the kind field, so it can't be read as a log entry. It is placed between two good lines
  // to show that skipping it leaves their group whole.
  const std::string three_fields = fmt::format("- 2026-10-03 09:00{}cursor{}only three", kDot, kDot);
  const std::string note1 = note_line("2026-10-05", "claude-code", long_text(7));
  const std::string note2 = note_line("2026-10-06", "claude-code", long_text(8));
  // This note and the next are as old and as long as the ones that roll up; only the opening words
  // of their text keep them out.
  const std::string question = note_line("2026-10-07", "claude-code", "Question: " + long_text(9));
  const std::string rule = note_line("2026-10-08", "claude-code", "Proposed rule (needs your OK): " + long_text(10));
  // Without a readable date a note has neither an age nor a month to be grouped under.
  const std::string undated = note_line("soon", "claude-code", long_text(11));
  const std::string dec25a = log_line("2025-12-03", "b", "did", long_text(12));
  const std::string dec25b = log_line("2025-12-02", "b", "did", long_text(13));
  // Same day as a, so the date can't order the two and the line text decides; this one sorts after
  // a.
  const std::string same_day_z = log_line("2026-10-02", "cursor", "did", "z" + long_text(14));

  struct Case {
    const char* name;
    std::map<std::string, std::string> files;                  // Idrel-relative
    std::map<std::string, std::optional<std::string>> staged;  // Idrel-relative; none = deleted
    std::int64_t days;
    std::uint64_t budget;
    Groups want;
  };
  // In the budget case days is 1, so long4, dated 2026-12-13, is on the cutoff and would stay by
  // age. It goes because the three newer lines use up the 500: two fit, the third passes the limit
  // and still stays. A 796-character line therefore costs more than 166 and at most 250, so the
  // budget does not count characters.
  const Case cases[] = {
      {"two old lines of one month", {{"log/2026-10.md", lines_of({a, b})}}, {}, 30, 4000, {{"log-2026-10", {b, a}}}},
      {"the cutoff day stays, the day before goes",
       {{"log/2026-11.md", lines_of({on_cutoff, day_before, nov_old})}}, {}, 30, 4000,
       {{"log-2026-11", {nov_old, day_before}}}},
      {"past the budget: the entry that passes it stays, the next older goes",
       {{"log/2026-12.md", lines_of({dec_old, long4, long1, long2, long3})}}, {}, 1, 500,
       {{"log-2026-12", {dec_old, long4}}}},
      {"a lone entry gives no group", {{"log/2026-10.md", lines_of({a})}}, {}, 30, 4000, {}},
      {"a saving of 140 or less gives no group", {{"log/2026-09.md", lines_of({short1, short2})}}, {}, 30, 4000, {}},
      {"a three-field line is ignored", {{"log/2026-10.md", lines_of({a, three_fields, b})}}, {}, 30, 4000,
       {{"log-2026-10", {b, a}}}},
      {"questions, rules and undated notes never roll up",
       {{"inbox.md", inbox_file({note1, question, rule, undated, note2})}}, {}, 30, 4000,
       {{"inbox-2026-10", {note1, note2}}}},
      {"a month staged for deletion is not read", {{"log/2026-10.md", lines_of({a, b})}},
       {{"log/2026-10.md", std::nullopt}}, 30, 4000, {}},
      {"a month only staged is read", {}, {{"log/2026-10.md", lines_of({a, b})}}, 30, 4000,
       {{"log-2026-10", {b, a}}}},
      {"summary.md is no month", {{"log/summary.md", lines_of({a, b})}}, {}, 30, 4000, {}},
      {"log before inbox, months ascending, oldest first, ties by line",
       {{"log/2026-10.md", lines_of({same_day_z, a, b})},
        {"log/2025-12.md", lines_of({dec25a, dec25b})},
        {"inbox.md", inbox_file({note2, note1})}},
       {}, 30, 4000,
       {{"log-2025-12", {dec25b, dec25a}}, {"log-2026-10", {b, a, same_day_z}}, {"inbox-2026-10", {note1, note2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Library for each case, so that files of an earlier case can't add groups to a later
    // one.
    RollupLibrary lib;
    for (const auto& [rel, text] : c.files) lib.put(rel, text);
    PendingWrites pending;
    // Staged changes are laid over the files without being written, and the grouping must see the
    // result: a deleted month vanishes and a month that is only staged is read. Staged paths start
    // at the Library root, hence the prefix that lib.put doesn't need.
    for (const auto& [rel, text] : c.staged) {
      if (text) {
        stage_text(pending, fmt::format("projects/site/{}", rel), *text);
      } else {
        stage_delete(pending, fmt::format("projects/site/{}", rel));
      }
    }
    EXPECT_EQ(shape(group_older_entries(lib.engine(), pending, "site", c.days, c.budget)), c.want);
  }
}

TEST(OlderEntries, GroupFieldsAndPlanId) {
  RollupLibrary lib;
  const std::string a = log_line("2026-01-02", "cursor", "did", long_text(1));
  const std::string b = log_line("2026-01-01", "cursor", "did", long_text(2));
  const std::string n1 = note_line("2025-12-05", "claude-code", long_text(3));
  const std::string n2 = note_line("2025-12-06", "claude-code", long_text(4));
  lib.put("log/2026-01.md", lines_of({a, b}));
  lib.put("inbox.md", inbox_file({n1, n2}));
  const auto groups = group_older_entries(lib.engine(), PendingWrites{}, "site", 30, 4000);
  // Stops the test here if the count is wrong, since the checks below index both groups.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].label, "Log, Jan 2026");
  EXPECT_EQ(groups[1].label, "Inbox notes, Dec 2025");
  EXPECT_EQ(groups[0].entries[0].path, "projects/site/log/2026-01.md");
  EXPECT_EQ(groups[1].entries[0].path, "projects/site/inbox.md");
  // The text is the note without its date and bot, whereas the plan id below is built from full
  // lines.
  EXPECT_EQ(groups[1].entries[0].text, long_text(3));
  // The hashed text is each group's id and its lines, oldest first, joined by newlines, with
  // nothing between one group and the next. The id is the first 12 hex digits.
  EXPECT_EQ(groups_fingerprint(groups),
            sha256_hex("log-2026-01\n" + b + "\n" + a + "inbox-2025-12\n" + n1 + "\n" + n2).substr(0, 12));
  // An empty plan still has a fixed id of its own, not an empty string.
  EXPECT_EQ(groups_fingerprint({}), "e3b0c44298fc");
  auto changed = groups;
  // One trailing space in the last line of the last group is enough to change the id, so an id
  // taken before an edit no longer matches the entries after it.
  changed[1].entries[1].line += " ";
  EXPECT_NE(groups_fingerprint(changed), groups_fingerprint(groups));
  // A month outside 1 to 12 has no name, so the input comes back unchanged.
  EXPECT_EQ(month_label("2026-13"), "2026-13");
  EXPECT_EQ(month_label("2026-05"), "May 2026");
}

// Pairs texts with bot_kind by index, so bot_kind needs at least as many elements as texts. The
// id, label, paths and lines are left unset, as the summary texts expected below don't depend on
// them.
CompressGroup group_of(EntrySource source, const std::vector<std::pair<std::string, std::string>>& bot_kind,
                       const std::vector<std::string>& texts) {
  CompressGroup g;
  g.source = source;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    CompressEntry e;
    e.bot = bot_kind[i].first;
    e.kind = bot_kind[i].second;
    e.text = texts[i];
    g.entries.push_back(e);
  }
  return g;
}

TEST(OlderEntries, FallbackSummaryTexts) {
  const std::vector<std::pair<std::string, std::string>> four = {
      {"Cursor", "did"}, {"Claude Code", "did"}, {"Cursor", "found"}, {"Cursor", "did"}};
  // Cursor has three of the four entries but is named once, and the kinds are totalled across
  // bots: did 3, found 1.
  EXPECT_EQ(fallback_summary(group_of(EntrySource::Log, four, {"fixed the build", "wrote docs", "a leak in the parser",
                                                                "shipped 1.2"})),
            "4 entries by Cursor, Claude Code (did 3, found 1).\n- fixed the build\n- wrote docs\n"
            "- a leak in the parser\n- shipped 1.2");

  // Seven entries are one more than the six the summary lists, so the last line must count 7 - 6 =
  // 1. The empty bot name is shown as "unknown".
  std::vector<std::pair<std::string, std::string>> seven(7, {"", "did"});
  std::vector<std::string> texts;
  for (int i = 0; i < 7; ++i) texts.push_back(long_text(i, 3));
  std::string want = "7 entries by unknown (did 7).";
  for (int i = 0; i < 6; ++i) want += "\n- " + long_text(i, 3);
  want += "\n- and 1 more (Expand shows every line).";
  EXPECT_EQ(fallback_summary(group_of(EntrySource::Log, seven, texts)), want);

  // With no kinds at all, the bracketed counts are left out of the first line.
  const std::vector<std::pair<std::string, std::string>> three(3, {"bot", ""});
  // The second text differs from the first only by its exclamation mark, so it isn't listed again.
  // It still counts: 3 entries, 2 shown, 1 more.
  EXPECT_EQ(fallback_summary(group_of(EntrySource::Inbox, three,
                                      {"the release checklist lives in the wiki now",
                                       "the release checklist lives in the wiki now!", "call the vendor"})),
            "3 entries by bot.\n- the release checklist lives in the wiki now\n- call the vendor\n"
            "- and 1 more (Expand shows every line).");

  // Fifteen words are cut to fourteen plus an ellipsis. In the second text the line break and
  // extra spaces shrink to single spaces, which keeps each entry on one line of the list.
  const std::vector<std::pair<std::string, std::string>> two(2, {"bot", "did"});
  EXPECT_EQ(fallback_summary(group_of(EntrySource::Log, two, {"one two three four five six seven eight nine ten "
                                                              "eleven twelve thirteen fourteen fifteen",
                                                              "  short\n  text  "})),
            "2 entries by bot (did 2).\n- one two three four five six seven eight nine ten eleven twelve thirteen "
            "fourteen\u2026\n- short text");
}

}  // namespace
}  // namespace ulvane::ops_test
