// files: one small Idrel holding every kind of entry the overview meets, compared whole, and the
// first-meaningful-line rule as a table.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "admin_library.hpp"
#include "core/access/library_overview.hpp"
#include "core/base/text.hpp"

namespace ulvane::admin_test {
namespace {

namespace fs = std::filesystem;

// 2026-12-14T08:05:00Z, shown as 09:35 in a zone 1:30 east of UTC.
constexpr std::time_t kStamp = 1797235500;

// Switches the process to another time zone for the object's lifetime and puts the old one back
// afterwards. Each change of TZ is followed by tzset, which makes the C library take it up. The
// setting belongs to the whole process, so other threads must not be working with local time or
// the environment meanwhile.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    // The value is copied at once, because the pointer from getenv may no longer be valid after
    // setenv.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // No value means TZ was not set at all; the destructor then removes it, which is not the same as
  // setting it to empty text.
  std::optional<std::string> saved_;
};

// Gives a path a fixed modification time. utimensat works on the path without opening it, so it
// can stamp the FIFO without waiting for a writer, and a link would be stamped itself instead of
// its target.
void stamp(const fs::path& p) {
  const struct timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Builds an expected entry, taking size and hash from the text. For a file whose content is not
// read, the caller passes empty text and so expects 0 bytes, whatever its size on disk.
Json entry(std::string path, std::string kind, std::string group, std::string_view text, std::size_t words, int cap,
           std::string first_line) {
  return Json{{"path", path},   {"kind", kind},         {"group", group},
              {"bytes", text.size()}, {"words", words}, {"cap", cap},
              {"first_line", first_line}, {"modified", "2026-12-14 09:35"}, {"hash", short_hash(text)}};
}

TEST(LibraryOverview, EveryKindOfEntryInOneIdrel) {
  // POSIX zone strings count west as positive, so "-01:30" lies east of UTC and 08:05 becomes
  // 09:35.
  LocalZone zone("XST-01:30");
  OpsLibrary lib;
  // The word count leaves out the front matter: "# Alpha" and "Goal words here" make 5, with the
  // lone "#" counted as a word. The byte count and the hash cover the whole text.
  const std::string idrel_md = "---\ntitle: Alpha Site\nid: alpha\n---\n# Alpha\n\nGoal words here\n";
  // Removing the ">" does not lead to removing the "#" behind it, so the first line stays "#
  // quoted heading".
  const std::string plan = "> # quoted heading\nmore\n";
  // A line of 100 letters is cut to 89 letters and an ellipsis, 90 characters in all.
  const std::string long_line = std::string(100, 'a') + "\n";
  const std::string inbox = "\n   \n## Inbox\n- one\n";
  // Lines holding nothing but markers give no first line, yet "###", ">>" and ">" still count as 3
  // words.
  const std::string blank = "###\n>>\n  \r\n> \n";
  const std::string log = "- 2026-12-14 09:05 did a thing\n";
  const std::string workflow = "---\nname: deploy\n---\n## Deploy\n";
  const std::string other = "Ideas\n";
  const fs::path dir = lib.root() / "projects/alpha";
  lib.put("projects/alpha/idrel.md", idrel_md);
  lib.put("projects/alpha/Plan.MD", plan);
  lib.put("projects/alpha/long.md", long_line);
  lib.put("projects/alpha/inbox.md", inbox);
  lib.put("projects/alpha/blank.md", blank);
  // The byte E9 opens a three-byte UTF-8 sequence, but a line feed follows, so the text is not
  // valid UTF-8.
  lib.put("projects/alpha/latin1.md", "caf\xE9\n");
  lib.put("projects/alpha/log/2026-12.md", log);
  lib.put("projects/alpha/workflows/deploy.md", workflow);
  lib.put("projects/alpha/notes/ideas.md", other);
  // This file, the archived chat and the hidden file have no entry in the expected list.
  lib.put("projects/alpha/notes/skip.txt", "not markdown\n");
  lib.put("projects/alpha/archive/chats/old.md", "archived\n");
  lib.put("projects/alpha/.hidden.md", "hidden\n");
  lib.put("outside/secret.md", "Not for the app\n");
  // Both links have existing targets, so their absence from the reply can't be put down to a
  // broken link.
  fs::create_symlink(lib.root() / "outside/secret.md", dir / "out.md");
  fs::create_symlink(lib.root() / "outside", dir / "linked");
  // Opening a FIFO for reading normally blocks until a writer comes, so a command that tried to
  // read it would hang here.
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  // Stamping comes after all the writes, since a later write would set a new modification time.
  for (const char* rel : {"idrel.md", "Plan.MD", "long.md", "inbox.md", "blank.md", "latin1.md", "log/2026-12.md",
                          "workflows/deploy.md", "notes/ideas.md", "pipe.md"}) {
    stamp(dir / rel);
  }

  // A FIFO, a file that is not UTF-8 and a link never hold the writer, and neither is read.
  Json want = Json::array({
      entry("Plan.MD", "other", "Other", plan, 5, 4000, "# quoted heading"),
      entry("blank.md", "other", "Other", blank, 3, 4000, ""),
      entry("idrel.md", "idrel", "Core", idrel_md, 5, 1500, "Alpha"),
      entry("inbox.md", "inbox", "Core", inbox, 4, 2000, "Inbox"),
      entry("latin1.md", "other", "Other", "", 0, 4000, ""),
      entry("log/2026-12.md", "log", "Log", log, 6, 8000, "- 2026-12-14 09:05 did a thing"),
      entry("long.md", "other", "Other", long_line, 1, 4000, std::string(89, 'a') + "\xE2\x80\xA6"),
      entry("notes/ideas.md", "other", "Other", other, 1, 4000, "Ideas"),
      entry("pipe.md", "other", "Other", "", 0, 4000, ""),
      entry("workflows/deploy.md", "workflow", "Workflows", workflow, 2, 800, "Deploy"),
  });
  // The title is given in lower case and still finds "Alpha Site". The entries are expected in
  // byte order of their paths, which puts "Plan.MD" ahead of the lower-case names.
  const Json reply = admin_ok(lib, "files", Json{{"idrel", "alpha site"}});
  EXPECT_EQ(json_pretty(reply),
            json_pretty(Json{{"ok", true}, {"idrel", "alpha"}, {"title", "Alpha Site"}, {"files", want}}));
  EXPECT_EQ(lib.activity().size(), 0u) << "files records no event";

  EXPECT_EQ(admin_err(lib, "files", Json{{"idrel", "Beta"}}),
            CoreError::not_found("No Idrel named 'Beta'. Call idrel_list to see Idrels, or idrel_create to make one."));
}

TEST(LibraryOverview, FirstMeaningfulLine) {
  struct Case {
    std::string body;
    std::string line;
  };
  // Leading "#" marks go first and ">" marks after them. So "#>gone" loses both and gives "gone",
  // whereas ">#kept" loses just the ">" and gives "#kept".
  const Case cases[] = {
      {"## Goal\n", "Goal"},
      {"> quoted\n", "quoted"},
      {">#kept\n", "#kept"},
      {"#>gone\n", "gone"},
      {"  \n\t\n#\n>\n## \n", ""},
      {"\r\n  x  \r\n", "x"},
      {"", ""},
      {"last line without end", "last line without end"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_meaningful_line(c.body), c.line) << c.body;
}

}  // namespace
}  // namespace ulvane::admin_test
