/*
 * Checks the small functions that turn text, JSON, tasks and file names into lists of lines, along
 * with the split of a project path and the cleaning of a caller's name and session. Many of the
 * helpers look alike but differ in whether they keep blank lines, how many list marks they strip
 * and what they do with duplicates. The expected lists fix those differences, so swapping one
 * helper for another shows up here.
 */
#include "core/formats/list_builders.hpp"

#include "core/base/caller.hpp"
#include "core/formats/split_idrel_path.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

using Strings = std::vector<std::string>;

TEST(ListBuilders, LineIterators) {
  EXPECT_EQ(trimmed_lines("a\r\n\r\n  b  \r\n"), (Strings{"a", "b"}));
  // A no-break space counts as blank too, so its line is dropped.
  EXPECT_EQ(trimmed_lines(" \t\n\xC2\xA0\n"), Strings{});
  EXPECT_EQ(split_text_lines("\xE3\x80\x80x\xE3\x80\x80\n"), Strings{"x"});  // ideographic space is trimmed
  // A line that is one whole comment is dropped; an opening mark later in a line leaves the line
  // as it is.
  auto content = content_lines("  <!-- hidden -->\nkeep <!-- this\n- item\n");
  EXPECT_EQ(Strings(content.begin(), content.end()), (Strings{"keep <!-- this", "- item"}));
  // At most two marks are stripped: "- * - word" loses "- " and "* " and keeps "- word". Outer
  // blanks go first, so "- - " becomes "- -" and ends as "-".
  EXPECT_EQ(bullet_text("  - * - word  \n- - \n* * two\n"), (Strings{"- word", "-", "two"}));
  EXPECT_EQ(split_steps_text("a;b\n\nc"), (Strings{"a", "b", "", "c"}));
  EXPECT_EQ(split_steps_text("one"), Strings{"one"});
  EXPECT_EQ(lines_not_in("a\r\n\nb\nc", {"b"}), (Strings{"a", "", "c"}));
  EXPECT_EQ(dash_lines("- a\n -b\n- \n-x\n"), (Strings{"- a", "- "}));
  EXPECT_EQ(forward_slashes("a\\b\\c.md"), "a/b/c.md");
}

TEST(ListBuilders, FromJsonAndLists) {
  // Values that aren't strings are skipped, but a blank string in an array stays as an empty item.
  // A blank string on its own, two lines below, gives no item.
  EXPECT_EQ(json_string_items(Json::parse(R"(["a ", 1, " ", null, {"x": "y"}])")), (Strings{"a", ""}));
  EXPECT_EQ(json_string_items(Json(" x ")), Strings{"x"});
  EXPECT_EQ(json_string_items(Json("  ")), Strings{});
  EXPECT_EQ(json_string_items(Json(5)), Strings{});
  // The first two lists are joined in order, then the names in the third are taken out.
  EXPECT_EQ(names_not_in({"a", "b"}, {"c", "a"}, {"a"}), (Strings{"b", "c"}));
  EXPECT_EQ(pair_lines({{"web", "read-write"}}), Strings{"web: read-write"});
  EXPECT_EQ(pair_texts({{"log lines", 3}}), Strings{"log lines 3"});
  EXPECT_EQ(format_items({"x"}), Strings{"- x"});
  EXPECT_EQ(recall_collect_lines(std::set<std::string>{"b", "a"}), (Strings{"a", "b"}));
  EXPECT_EQ(collect_log_month_files({"2026-01.md", "2026-1.md", "summary.md", "2026-01.txt"}),
            (Strings{"2026-01.md"}));
}

TEST(ListBuilders, ShapingHelpers) {
  struct Case {
    std::string_view in, out;
  };
  // Dash, star and number are each stripped once and in that order, so "* - Deploy" keeps its
  // dash. The number needs digits before the dot and a blank after it, which leaves "v1. x", ". x"
  // and "12.x" alone.
  for (const Case& c : {Case{"- * 3. Deploy", "Deploy"}, Case{"* - Deploy", "- Deploy"}, Case{"v1. x", "v1. x"},
                        Case{". x", ". x"}, Case{"2024. Plans", "Plans"}, Case{"12.x", "12.x"}}) {
    EXPECT_EQ(strip_list_marker(c.in), c.out) << c.in;
  }
  // A rule line of the focus pack drops a number prefix with no digits too; a workflow step does not.
  EXPECT_EQ(focus_bullets(". Always test first\n- . Second rule\n- 3. Ship it\n* Note. Then\nv1. x\n<!-- hint -->\n"),
            (Strings{"Always test first", "Second rule", "Ship it", "Note. Then", "v1. x"}));
  EXPECT_EQ(workflow_bullets(". Always test first\n- 3. Ship it"), (Strings{". Always test first", "Ship it"}));
  EXPECT_EQ(strip_dash_marker("- - note"), "note");
  EXPECT_EQ(strip_dash_marker("note"), "note");
  EXPECT_EQ(strip_heading_marks("### Title"), " Title");
  // The first three fields are cut and later separators stay in the text. A dash line without
  // separators is kept whole, and lines without a dash are skipped.
  EXPECT_EQ(log_dash_lines("# Log\n- 2026-01-01 10:00 · bot · did · text · more\n- no separators here\n"
                           "- a · b · c · \nplain\n"),
            (Strings{"text · more", "- no separators here", ""}));
  // Listed paths and empty pieces are removed, but a repeated path stays repeated.
  EXPECT_EQ(trailer_paths("a.md, , b.md, b.md", {"a.md"}), (Strings{"b.md", "b.md"}));
  // A file name holding ", " is one item, whether it was listed or not.
  EXPECT_EQ(trailer_paths("projects/w/workflows/a, b.md, projects/w/x.md", {"projects/w/workflows/a, b.md"}),
            (Strings{"projects/w/x.md"}));
  EXPECT_EQ(trailer_paths("bots/c.md, projects/w/a, b.md, projects/w/b.md", {}),
            (Strings{"bots/c.md", "projects/w/a, b.md", "projects/w/b.md"}));
  EXPECT_EQ(compress_item_refs("## a\n\n#b"), (Strings{" a", "", "b"}));
  EXPECT_EQ(ingest_bullets("- - x\n\ny"), (Strings{"x", "", "y"}));

  // Reports every path but February's as existing. It's asked with the full library path, while
  // the result below is relative to the project folder.
  auto exists = [](std::string_view p) { return p != "projects/web/log/2026-02.md"; };
  // "2024-5.md" is left out because a month needs two digits, and "summary.md" because it isn't a
  // month.
  EXPECT_EQ(existing_log_months({"2026-01.md", "2026-02.md", "2024-5.md", "summary.md"}, {"2026-03.md"}, "web", exists),
            (Strings{"log/2026-01.md", "log/2026-03.md"}));

  EXPECT_EQ(journal_time_text(0, 120), "1970-01-01 02:00");
  // The offset is in minutes. A full day, 1440, isn't applied, and the time is shown as UTC
  // instead of moving to the next day.
  EXPECT_EQ(journal_time_text(0, 1440), "1970-01-01 00:00");
  // Times before 1970 round down to the minute and day, so one minute earlier is 23:59 of the day
  // before.
  EXPECT_EQ(journal_time_text(-60, 0), "1969-12-31 23:59");
  EXPECT_EQ(journal_time_text(1767225600, -330), "2025-12-31 18:30");
  // A time too large for the calendar gives an empty text.
  EXPECT_EQ(journal_time_text(INT64_MAX, 0), "");

  EXPECT_EQ(to_utf16z(""), std::u16string(1, u'\0'));
  // The four-byte character becomes a surrogate pair, and the closing zero is part of the string's
  // own length.
  EXPECT_EQ(to_utf16z("a\xC3\xA9\xF0\x9F\x98\x80"), (std::u16string{u'a', u'\u00e9', 0xD83D, 0xDE00, 0}));

  std::vector<std::pair<std::string, std::string>> access = {{"a", "read-only"}, {"b", "none"}, {"a", "none"}};
  // The result points into the vector itself, so it's valid only while the vector isn't resized.
  // The first of two equal ids is found.
  EXPECT_EQ(find_access_entry(access, "a"), &access[0]);
  EXPECT_EQ(find_access_entry(access, "c"), nullptr);
  // Goes by the access rows, so "a" appears twice; "x" has no row and "b" isn't in the given list.
  EXPECT_EQ(known_access_ids(access, {"a", "x"}), (Strings{"a", "a"}));
  EXPECT_EQ(json_compact(pair_arrays({{"web", "idrel.md"}})), R"([["web","idrel.md"]])");
}

TEST(ListBuilders, BriefTasks) {
  using namespace std::chrono;
  // The ticked T-3 stands under Open but isn't among the collected refs; tasks_json with "all"
  // still lists it.
  auto board = parse_tasks(
      "## Open\n- [ ] T-1 a · claimed: bob until 2026-05-01 12:00\n  n1\n- [ ] T-2 b · claimed: eve until 2026-05-01 "
      "13:00\n- [x] T-3 c\n## Done\n");
  ASSERT_TRUE(board);
  auto refs = collect_refs(board->open);
  ASSERT_EQ(refs.size(), 2u);
  // Noon is the exact end of bob's claim and one hour before the end of eve's, so the first is
  // dropped from the line and the second stays.
  LocalTime now{local_days{2026y / 5 / 1} + 12h};
  auto brief = brief_tasks(refs, 5, now);
  ASSERT_EQ(brief.size(), 2u);
  EXPECT_EQ(brief[0], (BriefTask{"- [ ] T-001 a", {"n1"}}));  // lease ends exactly now
  EXPECT_EQ(brief[1].line, "- [ ] T-002 b · claimed: eve until 2026-05-01 13:00");
  EXPECT_EQ(brief_tasks(refs, 1, now).size(), 1u);
  EXPECT_EQ(tasks_json(board->open, board->done, now, "all").size(), 3u);
}

TEST(IdrelPath, Split) {
  struct Case {
    std::string_view path;
    bool ok;
    std::string_view folder, inner;
  };
  // The split is at the first slash after "projects/", and without that slash it fails. An empty
  // folder or inner part is accepted, so callers can't take a result as proof of a valid path.
  for (const Case& c : {Case{"projects/web/tasks.md", true, "web", "tasks.md"},
                        Case{"projects/web/log/2026-01.md", true, "web", "log/2026-01.md"},
                        Case{"projects//a.md", true, "", "a.md"}, Case{"projects/x/", true, "x", ""},
                        Case{"projects/x", false, "", ""}, Case{"projects\\x\\a.md", false, "", ""},
                        Case{"bots/a.md", false, "", ""}, Case{"log/a.md", false, "", ""}}) {
    auto parts = split_idrel_path(c.path);
    ASSERT_EQ(parts.has_value(), c.ok) << c.path;
    if (parts) {
      EXPECT_EQ(parts->folder, c.folder);
      EXPECT_EQ(parts->inner, c.inner);
    }
  }
}

}  // namespace
}  // namespace ulvane

namespace ulvane {
namespace {

TEST(ListBuilders, TextHelpersApplied) {
  EXPECT_EQ(one_line_all({"  two \n  words ", " \t ", "one"}), (std::vector<std::string>{"two words", "one"}));
  EXPECT_EQ(clip_first_n({"a", "b"}, 0), std::vector<std::string>{});
  EXPECT_EQ(clip_first_n({"a", std::string(100, 'x')}, 5)[1], std::string(89, 'x') + "\xE2\x80\xA6");
  // 161 characters are cut to 160, the ellipsis counting as one character but three bytes.
  EXPECT_EQ(clip_rules({std::string(161, 'y')})[0].size(), 159u + 3u);
  EXPECT_EQ(section_names(parse_sections("pre\n## Goal\nx\n##  Rules \n")), (std::vector<std::string>{"Goal", "Rules"}));
  // A local type is enough, since the formatter needs just these three members.
  struct Hit {
    std::string path, section, snippet;
  };
  EXPECT_EQ(format_record_lines(std::vector<Hit>{{"log/2026-01.md", "2026-01", "a\n  b"}}),
            std::vector<std::string>{"log/2026-01.md#2026-01: a b"});
}

TEST(Caller, NameAndSession) {
  EXPECT_EQ(caller_new("   ").bot, "Unknown bot");
  EXPECT_EQ(caller_new(" Claude\nCode ").bot, "Claude Code");
  Caller c = with_session(caller_new("x"), "  s-1  ");
  EXPECT_EQ(c.session, "s-1");
  // A blank session clears the one that c already carries.
  EXPECT_FALSE(with_session(c, "   ").session);
  std::string long_session(100, 's');
  EXPECT_EQ(with_session(c, long_session).session, std::string(79, 's') + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace ulvane
