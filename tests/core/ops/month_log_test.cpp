// idrel_log: the month file the clock picks, the input rules, and a month log that cannot be read.
#include <gtest/gtest.h>

#include "ops_library.hpp"

namespace ulvane::ops_test {
namespace {

// These tests fix where idrel_log writes and when it refuses. The month file is chosen from the
// local date of the clock, offset included, so moving the clock between calls sends lines to
// different files. The other tests check rejected arguments, appending to files with unusual
// endings, and a log that is not valid UTF-8, which must stay as it is.
TEST(CreateAndLog, LogMonthFollowsTheClocksOwnOffset) {
  OpsLibrary lib("2026-12-31T23:59:30+01:00");
  lib.ok("idrel_create", {{"title", "Site"}});
  lib.ok("idrel_log", {{"idrel", "site"}, {"text", "late"}});
  // Thirty seconds after the start the year changes, so this entry has to open a new file with its
  // own heading.
  lib.set_time("2027-01-01T00:00:00+01:00");
  lib.ok("idrel_log", {{"idrel", "site"}, {"text", "early"}});
  // 23:30 at -05:00 is already 04:30 UTC on the first, but the local month is still December.
  lib.set_time("2026-12-31T23:30:00-05:00");
  lib.ok("idrel_log", {{"idrel", "site"}, {"text", "west"}});
  EXPECT_EQ(lib.file("projects/site/log/2027-01.md"),
            "# Log 2027-01\n\n- 2027-01-01 00:00 \xC2\xB7 claude-code \xC2\xB7 did \xC2\xB7 early\n");
  const std::string dec = lib.file("projects/site/log/2026-12.md");
  // December is searched, not compared whole, because it also holds the line written by
  // idrel_create. The order of the two entries is not checked.
  EXPECT_NE(dec.find("- 2026-12-31 23:59 \xC2\xB7 claude-code \xC2\xB7 did \xC2\xB7 late\n"), std::string::npos);
  EXPECT_NE(dec.find("- 2026-12-31 23:30 \xC2\xB7 claude-code \xC2\xB7 did \xC2\xB7 west\n"), std::string::npos);
}

TEST(CreateAndLog, LogInputRules) {
  OpsLibrary lib;
  lib.ok("idrel_create", {{"title", "Site"}});
  struct Case {
    Json args;
    std::string message;
  };
  // A blank kind is an error, while leaving kind out means did. Trimming also leaves nothing of a
  // text made of blanks and line breaks, which is refused.
  const std::vector<Case> cases = {
      {{{"idrel", "site"}, {"text", "x"}, {"kind", "done"}}, "kind must be did, found, blocked or asked."},
      {{{"idrel", "site"}, {"text", "x"}, {"kind", " "}}, "kind must be did, found, blocked or asked."},
      {{{"idrel", "site"}, {"text", " \n "}}, "Log text is empty."},
      {{{"idrel", "nope"}, {"text", "x"}},
       "No Idrel named 'nope'. Call idrel_list to see Idrels, or idrel_create to make one."},
      // 8,192 bytes of text whose refs carry it past the cap.
      {{{"idrel", "site"}, {"text", std::string(8192, 'a')}, {"refs", "T-1"}},
       "That's over the 8 KB single-write cap. Link the file path instead of pasting it."},
  };
  for (const auto& c : cases) EXPECT_EQ(lib.err("idrel_log", c.args).message, c.message) << json_compact(c.args);

  // Existing file without a final line end, and one that is empty.
  lib.put("projects/site/log/2026-12.md", "# Log 2026-12\n\n- old");
  // The last line has no line end, so one must be added first, or the new entry would run on from
  // "- old".
  lib.ok("idrel_log", {{"idrel", "site"}, {"text", "new"}});
  EXPECT_EQ(lib.file("projects/site/log/2026-12.md"),
            "# Log 2026-12\n\n- old\n- 2026-12-14 09:05 \xC2\xB7 claude-code \xC2\xB7 did \xC2\xB7 new\n");
  // An empty file counts as existing, so it gets no heading. It does not end in a line end either,
  // so one is written first and the file begins with a blank line.
  lib.put("projects/site/log/2026-12.md", "");
  lib.ok("idrel_log", {{"idrel", "site"}, {"text", "again"}});
  EXPECT_EQ(lib.file("projects/site/log/2026-12.md"),
            "\n- 2026-12-14 09:05 \xC2\xB7 claude-code \xC2\xB7 did \xC2\xB7 again\n");
}

TEST(CreateAndLog, UnreadableMonthLogIsNeverReplaced) {
  OpsLibrary lib;
  lib.ok("idrel_create", {{"title", "Site"}});
  // The bytes FF and FE cannot occur in UTF-8, so the log cannot be read as text.
  const std::string bytes = "# Log 2026-12\n\n- \xFF\xFE broken\n";
  lib.put("projects/site/log/2026-12.md", bytes);
  const CoreError e = lib.err("idrel_log", {{"idrel", "site"}, {"text", "new"}});
  // The error must name the file, so that the user knows which one to repair.
  EXPECT_NE(e.message.find("projects/site/log/2026-12.md"), std::string::npos) << e.message;
  EXPECT_EQ(lib.file("projects/site/log/2026-12.md"), bytes);
}

}  // namespace
}  // namespace ulvane::ops_test
