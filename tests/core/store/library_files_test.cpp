/*
 * Builds small trees of files, folders and links in temporary directories and checks what the
 * library path helpers make of them: containment in an Idrel, folder setup, id listing, file
 * walking, new ids and the lock probe. The tests share no tree, so they can run in any order. The
 * one-pass listing is compared with idrel_ids, walk_files and file_stamp on the same tree, so a
 * change to what counts as an Idrel or a file has to be made on both sides.
 */
#include "core/store/library_files.hpp"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_read.hpp"
#include "support/store_temp_dir.hpp"

namespace ulvane {
namespace {

using testing_support::TempDir;

// Compared as a whole string, so rewording the refusal breaks the containment test.
const char* const kOutside = "That path points outside the Idrel.";

TEST(LibraryPaths, CheckInsideIdrelFollowsLinksToWhereFilesReallyAre) {
  TempDir lib, outside;
  const fs::path idrel = lib.path() / "projects" / "site";
  fs::create_directories(idrel / "log");
  fs::create_symlink(outside.path(), idrel / "linked");
  // The link's destination does not exist, so resolving the full path finds nothing. It must still
  // be refused, because creating a file through a dangling link creates it at the destination,
  // here outside.
  fs::create_symlink(outside.path() / "not-yet.md", idrel / "dangling.md");
  fs::create_directories(lib.path() / "projects" / "other");
  fs::create_symlink(idrel / "log", lib.path() / "projects" / "other" / "inner");
  { std::ofstream(idrel / "log" / "real.md") << "x\n"; }
  { std::ofstream(outside.path() / "there.md") << "x\n"; }
  fs::create_symlink(outside.path() / "there.md", idrel / "log" / "there.md");

  // The ".." case comes out as projects/other/x.md, a sibling folder, although its text begins
  // with the Idrel's own path: comparing path prefixes without resolving them would accept it.
  struct Case {
    fs::path target;
    bool ok;
  } cases[] = {
      {idrel / "tasks.md", true},
      {idrel / "log" / "real.md", true},    // every name on the way there, none a link
      {idrel / "log" / "there.md", false},  // the last name a link out
      {idrel / "new" / "deeper" / "x.md", true},  // judged by the Idrel folder itself
      {idrel, true},
      {idrel / "linked" / "x.md", false},
      {idrel / "linked", false},
      {idrel / "dangling.md", false},
      {idrel / ".." / "other" / "x.md", false},
      {lib.path() / "projects" / "other" / "x.md", false},             // inside the Library, not this Idrel
      {lib.path() / "projects" / "other" / "inner" / "x.md", true},    // a link that leads into it
  };
  for (const Case& c : cases) {
    auto r = check_inside_idrel(idrel, c.target);
    EXPECT_EQ(r.has_value(), c.ok) << c.target;
    if (!r) {
      EXPECT_EQ(r.error().kind, ErrorKind::refused);
      EXPECT_EQ(r.error().message, kOutside);
    }
  }
  // The Library as container: a link out of it is refused, one within it accepted.
  EXPECT_TRUE(check_inside_idrel(lib.path(), lib.path() / "projects" / "other" / "inner" / "x.md"));
  EXPECT_FALSE(check_inside_idrel(lib.path(), idrel / "linked" / "x.md"));

  // A container that cannot be resolved gives a disk error with the system's text, not the
  // refusal, so a caller can tell the two apart.
  auto missing = check_inside_idrel(lib.path() / "nope", idrel / "x.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Disk error: No such file or directory. Check the library folder is writable and retry.");
}

TEST(LibraryPaths, EnsureDirsIdrelIdsAndWalk) {
  TempDir lib;
  ASSERT_TRUE(ensure_library_dirs(lib.path()));
  ASSERT_TRUE(ensure_library_dirs(lib.path()));  // again: nothing to do
  struct stat st{};
  ASSERT_EQ(::stat(state_dir(lib.path()).c_str(), &st), 0);
  // The mask drops the file type bits that stat returns beside the permissions; what is left must
  // give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_directory(lib.path() / "projects"));
  EXPECT_TRUE(fs::is_directory(lib.path() / "bots"));
  EXPECT_TRUE(fs::is_directory(lib.path() / ".ulvane" / "ingests"));

  TempDir blocked;
  blocked.write("projects", "a file where the folder should be");
  auto r = ensure_library_dirs(blocked.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Disk error: ")) << r.error().message;
  // When projects cannot be made, no bots folder may be left behind.
  EXPECT_FALSE(fs::exists(blocked.path() / "bots"));

  // Created out of order on purpose: the result is in byte order, where "A" (65) comes before "a"
  // (97) and "b" (98). The two letter cases need a file system that tells them apart.
  for (const char* id : {"b", "A", "a"}) lib.write(std::string("projects/") + id + "/idrel.md", "x");
  fs::create_directories(lib.path() / "projects" / "no-brief");
  fs::create_directories(lib.path() / "projects" / "dir-brief" / "idrel.md");
  lib.write("projects/loose.md", "x");
  fs::create_symlink(lib.path() / "projects" / "a" / "idrel.md", lib.path() / "projects" / "b" / "link.md");
  EXPECT_EQ(idrel_ids(lib.path()), (std::vector<std::string>{"A", "a", "b"}));

  // Two of these seven names survive the walk: the extension matches in either case, while archive
  // folders at both depths, dot names of folders and files, and other extensions are left out.
  for (const char* f : {"Notes.MD", "log/2026-12.md", "archive/chats/x.md", "log/archive/y.md", ".hidden/x.md",
                        ".x.md", "notes.txt"}) {
    lib.write(std::string("projects/a/") + f, "x");
  }
  fs::create_symlink(lib.path() / "projects" / "b", lib.path() / "projects" / "a" / "linked");
  std::vector<std::string> files;
  walk_files(idrel_dir(lib.path(), "a"), idrel_dir(lib.path(), "a"), files);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Notes.MD", "idrel.md", "log/2026-12.md"}));
  // A missing start folder is no error, and the vector keeps its three earlier entries, so results
  // of several walks can be gathered in one.
  walk_files(lib.path(), lib.path() / "missing", files);
  EXPECT_EQ(files.size(), 3u);
}

// The open's one walk of projects finds exactly what idrel_ids and walk_files find, stamps each file
// as file_stamp would, and sweeps as remove_matching_files does: every real folder down to eight
// levels, links never.
TEST(LibraryPaths, IdrelListingMatchesIdsAndWalkAndSweepsOnTheWay) {
  TempDir lib, outside;
  ASSERT_TRUE(ensure_library_dirs(lib.path()));
  // far.md lies eleven folders below projects and is still listed: the limit of eight levels holds
  // for the sweep, not for finding files.
  for (const char* f : {"a/idrel.md", "a/Notes.MD", "a/log/2026-12.md", "a/archive/x.md", "a/.hidden/x.md", "a/.x.md",
                        "a/notes.txt", "a/deep/1/2/3/4/5/6/7/8/9/far.md", "b/idrel.md", "no-brief/notes.md",
                        "dir-brief/idrel.md/x.md", "e/brief.md"}) {
    lib.write(std::string("projects/") + f, f);
  }
  const fs::path projects = lib.path() / "projects";
  fs::create_symlink(projects / "b", projects / "a" / "linked");
  fs::create_symlink(projects / "a" / "idrel.md", projects / "a" / "link.md");
  // A FIFO is listed by its name like a file. A plain open for reading would block until a writer
  // came, so stamping must not depend on opening it.
  ASSERT_EQ(::mkfifo((projects / "a" / "fifo.md").c_str(), 0600), 0);
  fs::create_symlink(projects / "e" / "brief.md", projects / "e" / "idrel.md");  // a linked brief counts
  outside.write("idrel.md", "linked Idrel");
  outside.write("inside.md", "x");
  fs::create_symlink(outside.path(), projects / "c");
  // These lie in places where the listing reports no files, such as archive, a hidden folder and
  // an Idrel without a brief, because the sweep must reach them too. The last one is exactly at
  // level eight: a, deep, then 1 to 6.
  const std::vector<std::string> temps = {"projects/.ulvane-aaaaa1.tmp", "projects/a/log/.ulvane-aaaaa2.tmp",
                                          "projects/a/archive/.ulvane-aaaaa3.tmp", "projects/a/.hidden/.ulvane-aaaaa4.tmp",
                                          "projects/no-brief/.ulvane-aaaaa5.tmp",
                                          "projects/a/deep/1/2/3/4/5/6/.ulvane-aaaaa6.tmp"};
  for (const std::string& t : temps) lib.write(t, "x");
  lib.write("projects/a/deep/1/2/3/4/5/6/7/.ulvane-kept01.tmp", "x");  // nine levels below projects
  outside.write(".ulvane-kept02.tmp", "not ours");

  // Ids are checked against a literal list as well, so a mistake shared with idrel_ids still
  // shows. The listed names are not sorted here, unlike the walked ones, so the listing itself
  // must return them in sorted order.
  auto expect_as_walked = [&](const IdrelListing& listing) {
    std::vector<std::string> ids;
    for (const ListedIdrel& i : listing) ids.push_back(i.id);
    EXPECT_EQ(ids, idrel_ids(lib.path()));
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "e"}));
    for (const ListedIdrel& i : listing) {
      std::vector<std::string> walked, listed;
      walk_files(idrel_dir(lib.path(), i.id), idrel_dir(lib.path(), i.id), walked);
      std::sort(walked.begin(), walked.end());
      for (const ListedFile& f : i.files) {
        listed.push_back(f.rel);
        EXPECT_TRUE(f.stamped) << f.rel;
        EXPECT_EQ(f.stamp, platform::file_stamp(idrel_dir(lib.path(), i.id) / f.rel)) << f.rel;
      }
      EXPECT_EQ(listed, walked) << i.id;
    }
  };
  const IdrelListing plain = list_idrel_files(lib.path());
  expect_as_walked(plain);
  EXPECT_EQ(plain[0].files.size(), 5u);  // Notes.MD, deep/.../far.md, fifo.md, idrel.md, log/2026-12.md
  for (const std::string& t : temps) EXPECT_TRUE(lib.exists(t)) << t;

  const NameTest is_temp = [](std::string_view n) { return n.starts_with(".ulvane-") && n.ends_with(".tmp"); };
  // The same checks run again during the sweep: deleting temporary files on the way must not
  // change the listing.
  expect_as_walked(list_idrel_files(lib.path(), &is_temp));
  for (const std::string& t : temps) EXPECT_FALSE(lib.exists(t)) << t;
  EXPECT_TRUE(lib.exists("projects/a/deep/1/2/3/4/5/6/7/.ulvane-kept01.tmp"));
  EXPECT_TRUE(outside.exists(".ulvane-kept02.tmp"));
  EXPECT_TRUE(fs::is_symlink(projects / "c"));
}

TEST(LibraryPaths, NewIdrelIdsStayWithinSixtyBytes) {
  TempDir lib;
  EXPECT_EQ(new_idrel_id(lib.path(), "My Web Site"), "my-web-site");
  fs::create_directories(lib.path() / "projects" / "my-web-site");
  EXPECT_EQ(new_idrel_id(lib.path(), "My Web Site"), "my-web-site-2");
  fs::create_directories(lib.path() / "projects" / "my-web-site-2");
  EXPECT_EQ(new_idrel_id(lib.path(), "My Web Site"), "my-web-site-3");

  // Exactly sixty bytes, so the suffix "-2" fits only if the stem is cut to 58.
  const std::string long_title(60, 'a');
  fs::create_directories(lib.path() / "projects" / long_title);
  const std::string second = new_idrel_id(lib.path(), long_title);
  EXPECT_EQ(second, std::string(58, 'a') + "-2");
  // A cut that ends on a hyphen drops it.
  const std::string hyphenated = std::string(57, 'b') + "-cd";
  fs::create_directories(lib.path() / "projects" / hyphenated);
  // The name is 57 + 3 = 60 bytes; cutting to 58 leaves a final hyphen, and dropping it avoids
  // "--2". The result is 59 bytes.
  EXPECT_EQ(new_idrel_id(lib.path(), hyphenated), std::string(57, 'b') + "-2");
  // With -2 to -9 taken, the next suffix is three bytes long, so the stem has to be cut again, to
  // 57, rather than kept at 58.
  for (int n = 2; n <= 9; ++n) {
    fs::create_directories(lib.path() / "projects" / (std::string(58, 'a') + "-" + std::to_string(n)));
  }
  const std::string tenth = new_idrel_id(lib.path(), long_title);
  EXPECT_EQ(tenth, std::string(57, 'a') + "-10");
}

TEST(LibraryFiles, ProbeLockLooksAtTheLibraryLockFile) {
  TempDir lib;
  EXPECT_TRUE(probe_lock(lib.path()));  // no state folder
  fs::create_directories(lib.path() / ".ulvane");
  EXPECT_TRUE(probe_lock(lib.path()));  // no lock file
  const int fd = ::open((lib.path() / ".ulvane" / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(probe_lock(lib.path()));
  // A flock lock belongs to the open file description, so a probe that opens the file anew
  // conflicts with it even within this process. The file's mere existence, checked just before,
  // does not count as locked.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(probe_lock(lib.path()));
  ::close(fd);
  // Closing the sole descriptor released the lock, though the lock file is still there.
  EXPECT_TRUE(probe_lock(lib.path()));
}

}  // namespace
}  // namespace ulvane
