/*
 * Pins the exact texts that errors show to a caller, and the names that error kinds are written
 * and read by. Conflicts are built from their fields and turned into a sentence by
 * core_error_display; disk, history and index errors wrap a given cause in fixed wording.
 */
#include "core/base/error.hpp"

#include <gtest/gtest.h>

namespace ulvane {

TEST(CoreError, DisplayTexts) {
  // The 5000-character text and the diff must stay out of the sentence, which uses only the file,
  // the section and the hash.
  CoreError c = CoreError::make_conflict({"tasks.md", "Open", std::string(5000, 'x'), "0123456789abcdef",
                                          "@@ -1 +1 @@\n-a\n+b\n"});
  EXPECT_EQ(core_error_display(c),
            "Conflict: tasks.md#Open changed since you read it. Nothing was written. Merge your change into "
            "the current text and retry with base_hash 0123456789abcdef.");
  // With no section name the # still stands after the file.
  CoreError empty_section = CoreError::make_conflict({"idrel.md", "", "", "h", ""});
  EXPECT_NE(core_error_display(empty_section).find("idrel.md# changed since you read it."), std::string::npos);

  EXPECT_EQ(core_error_display(CoreError::refused("That path points outside the Idrel.")),
            "That path points outside the Idrel.");
  EXPECT_EQ(core_error_display(disk_error("No space left on device")),
            "Disk error: No space left on device. Check the library folder is writable and retry.");
  EXPECT_EQ(history_error("reference 'refs/heads/main' not found").message,
            "History error: reference 'refs/heads/main' not found.");
  EXPECT_EQ(index_error("database is locked").message, "Search index error: database is locked.");
}

TEST(CoreError, KindNamesRoundTrip) {
  for (ErrorKind k : {ErrorKind::not_found, ErrorKind::invalid, ErrorKind::conflict, ErrorKind::refused,
                      ErrorKind::locked, ErrorKind::internal}) {
    ErrorKind back{};
    ASSERT_TRUE(error_kind_from_name(error_kind_name(k), back));
    EXPECT_EQ(back, k);
  }
  ErrorKind dummy{};
  // Names match exactly: a capital letter is enough to be refused.
  EXPECT_FALSE(error_kind_from_name("Invalid", dummy));
}

}  // namespace ulvane
