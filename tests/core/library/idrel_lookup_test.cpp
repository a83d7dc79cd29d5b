/*
 * Resolves names to Idrels in a temporary Library, first by a plain walk of the folder, then
 * through an Engine that keeps its answers. The Engine lives through a series of edits, and after
 * each one its ids, names, titles and status lists are compared with what a fresh read of the disk
 * gives. The plain walk is thus the measure for the kept directory, and its own answers are pinned
 * by the table in the first test. The last two tests cover access levels in a bot's frontmatter
 * and leases on tasks.
 */
#include "core/library/idrel_lookup.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/base/text.hpp"
#include "core/library/bot_access.hpp"
#include "core/library/engine.hpp"
#include "core/library/live_claim_check.hpp"
#include "core/store/library_files.hpp"
#include "support/same_stat_rewrite.hpp"
#include "support/store_temp_dir.hpp"

namespace ulvane {
namespace {

using testing_support::TempDir;

const char* const kNotFound = "No Idrel named '{}'. Call idrel_list to see Idrels, or idrel_create to make one.";

// Splices the name in by hand where the braces stand, so braces inside a name stay as they are.
// kNotFound must contain the pair: the text before it is kept, the 2 skips it, and the rest
// follows.
std::string not_found(std::string_view name) {
  const std::string_view text = kNotFound;
  const size_t at = text.find("{}");
  return std::string(text.substr(0, at)).append(name).append(text.substr(at + 2));
}

TEST(ResolveIdrel, ExactMatchesFirstThenAFaithfulSlug) {
  TempDir lib;
  auto idrel = [&](const std::string& id, const std::string& text) { lib.write("projects/" + id + "/idrel.md", text); };
  idrel("alpha", "---\ntitle: Beta\n---\n");
  idrel("beta", "---\ntitle: Other\n---\n");
  idrel("c", "---\ntitle: C\n---\n");
  idrel("c-2", "---\ntitle: C++\n---\n");
  idrel("my-web-site", "---\ntitle: Something Else\n---\n");
  idrel("site", "---\ntitle: My Site\n---\n");
  // The frontmatter is never closed, so its title does not count and the Idrel goes by its id,
  // broken. The next one has no frontmatter and goes by its id as well.
  idrel("broken", "---\ntitle: x\n");
  idrel("untitled", "no frontmatter\n");
  idrel("zeta", "---\ntitle: Ünïcode\n---\n");
  lib.write("projects/no-brief/tasks.md", "x");

  // The title is the one the Idrel answers with, not the name asked for: "My Web Site" gives
  // my-web-site with the title Something Else. Being near an id is not enough: "c#" finds nothing
  // although c exists.
  struct Case {
    std::string name;
    std::string id;  // empty: not found
    std::string title = {};
  } cases[] = {
      {"beta", "alpha", "Beta"},  // alpha's title comes first in id order
      {"  BETA ", "alpha", "Beta"},
      {"MY SITE", "site", "My Site"},
      {"My Web Site", "my-web-site", "Something Else"},  // by slug
      {"my_web.site", "my-web-site", "Something Else"},
      {"C++", "c-2", "C++"},  // the title, not the slug "c"
      {"c#", ""},
      {"C + +", ""},
      {"broken", "broken", "broken"},
      {"", "untitled", "untitled"},
      {"日本語", ""},
      {"ünïcode", ""},  // case folds only A to Z
      {"Ünïcode", "zeta", "Ünïcode"},
      {"no-brief", ""},
      {"---", ""},
  };
  for (const Case& c : cases) {
    auto r = resolve_idrel(lib.path(), c.name);
    if (c.id.empty()) {
      ASSERT_FALSE(r) << c.name << " gave " << r->id;
      EXPECT_EQ(r.error().kind, ErrorKind::not_found);
      EXPECT_EQ(r.error().message, not_found(trim_white_space(c.name)));
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(*r, (ResolvedIdrel{c.id, c.title})) << c.name;
    }
  }
}

// The Engine keeps what it knows of each Idrel between calls; a hand edit between two calls must
// still be seen by the second, with the answer a fresh walk of the folder gives.
class IdrelDirectoryEdits : public ::testing::TestWithParam<bool> {
 protected:
  TempDir lib;
  TempDir outside;
  void idrel(const std::string& id, const std::string& text) { lib.write("projects/" + id + "/idrel.md", text); }
  std::filesystem::path projects() const { return lib / "projects"; }
};

TEST_P(IdrelDirectoryEdits, EveryCallAnswersAsTheFolderStandsNow) {
  idrel("alpha", "---\ntitle: Beta\n---\n");
  idrel("beta", "---\ntitle: Other\n---\n");
  idrel("c-2", "---\ntitle: C++\n---\n");
  idrel("my-web-site", "---\ntitle: Something Else\n---\n");
  idrel("site", "---\ntitle: My Site\nstatus: archived\n---\n");
  idrel("broken", "---\ntitle: x\n");
  idrel("untitled", "no frontmatter\n");
  lib.write("projects/no-brief/tasks.md", "x");
  lib.write("projects/plain-file", "x");
  outside.write("linked/idrel.md", "---\ntitle: Far Away\n---\n");
  outside.write("target.md", "---\ntitle: Pointed\n---\n");
  // One link stands for a whole Idrel folder, the other for the idrel.md alone; both targets lie
  // outside projects, where later edits change them.
  std::filesystem::create_directory_symlink(outside / "linked", projects() / "linked");
  std::filesystem::create_directories(projects() / "pointer");
  std::filesystem::create_symlink(outside / "target.md", projects() / "pointer/idrel.md");
  // The same file under another name outside the Library: a write there passes the folder by.
  std::filesystem::create_hard_link(projects() / "my-web-site/idrel.md", outside / "hard.md");

  Engine engine(std::make_shared<LibraryContext>(lib.path(), std::nullopt, std::nullopt, nullptr));
  engine.idrels = IdrelDirectory(/*use_watch=*/GetParam());
  // Some names, such as Gamma, Copied and moved, match nothing at first and gain an Idrel through
  // a later edit, so a kept not-found answer is tested as well as a kept match.
  const std::vector<std::string> names = {
      "beta", "  BETA ", "MY SITE", "My Web Site", "C++", "broken", "", "no-brief", "Far Away", "linked",
      "Pointed", "pointer", "Gamma", "gamma", "delta", "Copied", "copy", "Renamed", "moved", "site", "Other",
      "plain-file", "x", "Linked Far", "Late Title"};
  // A failed ASSERT leaves only this lambda, so the later edits still run and are compared.
  auto same_as_the_folder = [&](const std::string& step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(idrel_ids(engine), idrel_ids(lib.path()));
    for (const std::string& name : names) {
      auto cached = resolve_idrel(engine, name);
      auto fresh = resolve_idrel(lib.path(), name);
      ASSERT_EQ(cached.has_value(), fresh.has_value()) << "'" << name << "'";
      if (fresh) EXPECT_EQ(*cached, *fresh) << "'" << name << "'";
      else EXPECT_EQ(cached.error().message, fresh.error().message);
    }
    // The ids were asserted equal above, so each one read from disk should have an entry here, and
    // the result of find is used unchecked.
    for (const std::string& id : idrel_ids(lib.path())) {
      EXPECT_EQ(idrel_directory(engine).find(id)->title, idrel_title(lib.path(), id)) << id;
    }
    for (const char* status : {"active", "archived"}) {
      std::vector<std::string> listed, fresh;
      idrel_directory(engine).for_each_listed(status, [&](const std::string& id, const IdrelFacts&) { listed.push_back(id); });
      for (const std::string& id : idrel_ids(lib.path())) {
        // The expected list is built from the bytes of each idrel.md in the order of idrel_ids, so
        // the comparison covers the order of the listing as well as its members.
        const IdrelFacts facts = idrel_facts(id, platform::read_file_bytes(projects() / id / "idrel.md"));
        if (listed_status(facts) == status) fresh.push_back(id);
      }
      EXPECT_EQ(listed, fresh) << status;
    }
  };
  same_as_the_folder("start");
  // One answer is fixed outright, as the comparison alone would pass if both sides were wrong
  // alike: alpha's title Beta wins over the folder named beta.
  EXPECT_EQ(resolve_idrel(engine, "beta").value().id, "alpha");

  using std::filesystem::path;
  // The edits run in the order given and lean on earlier ones: the folder moved, for one, exists
  // only once copy has been renamed.
  struct Edit {
    const char* what;
    std::function<void()> make;
  } edits[] = {
      {"a title changed in place, size and time kept",
       [&] { testing::rewrite_keeping_size_and_time(projects() / "beta/idrel.md", "---\ntitle: Gamma\n---\n"); }},
      {"a title freed and taken by the next Idrel",
       [&] {
         // Two files change between two lookups: alpha gives up the title Beta and my-web-site
         // takes it, so the title has to leave one Idrel and arrive at the other.
         idrel("alpha", "---\ntitle: Alpha\n---\n");
         idrel("my-web-site", "---\ntitle: Beta\n---\n");
       }},
      {"a folder copied in",
       [&] { std::filesystem::copy(projects() / "site", projects() / "copy", std::filesystem::copy_options::recursive); }},
      {"the copy retitled", [&] { idrel("copy", "---\ntitle: Copied\nstatus: active\n---\n"); }},
      {"a folder removed", [&] { std::filesystem::remove_all(projects() / "alpha"); }},
      {"an idrel.md that is not text", [&] { idrel("site", "---\ntitle: \xff\xfe\n---\n"); }},
      {"an idrel.md replaced by a folder",
       [&] {
         std::filesystem::remove(projects() / "c-2/idrel.md");
         std::filesystem::create_directories(projects() / "c-2/idrel.md");
       }},
      {"an idrel.md given to a folder without one", [&] { lib.write("projects/no-brief/idrel.md", "---\ntitle: Delta\n---\n"); }},
      {"a folder renamed", [&] { std::filesystem::rename(projects() / "copy", projects() / "moved"); }},
      {"an editor's save by rename",
       [&] {
         // The rename puts a different file under the same name, without a write to the old one.
         lib.write("projects/moved/.idrel.md.swp", "---\ntitle: Renamed\n---\n");
         std::filesystem::rename(projects() / "moved/.idrel.md.swp", projects() / "moved/idrel.md");
       }},
      {"the file behind a linked idrel.md edited", [&] { outside.write("target.md", "---\ntitle: Other\n---\n"); }},
      {"a file inside a linked folder edited", [&] { outside.write("linked/idrel.md", "---\ntitle: Gamma\n---\n"); }},
      {"an idrel.md written through its hard link outside", [&] { outside.write("hard.md", "---\ntitle: Linked Far\n---\n"); }},
      {"a hard link made to an idrel.md from outside",
       [&] { std::filesystem::create_hard_link(projects() / "untitled/idrel.md", outside / "late.md"); }},
      {"the idrel.md written through that link", [&] { outside.write("late.md", "---\ntitle: Late Title\n---\n"); }},
      {"its own name edited again", [&] { idrel("untitled", "---\ntitle: x\n---\n"); }},
      {"a linked folder's idrel.md removed", [&] { std::filesystem::remove(outside / "linked/idrel.md"); }},
      {"a plain file replaced by an Idrel folder",
       [&] {
         std::filesystem::remove(projects() / "plain-file");
         idrel("plain-file", "---\ntitle: x\n---\n");
       }},
      {"the projects folder replaced",
       [&] {
         // The copy is a new folder at the old path, so what was learned of the old folder itself
         // no longer applies. Copying follows symlinks, so linked and pointer become plain folders
         // here. Only the new beta is retitled, which would expose answers still drawn from the
         // folder moved aside.
         std::filesystem::rename(projects(), lib / "old-projects");
         std::filesystem::copy(lib / "old-projects", projects(), std::filesystem::copy_options::recursive);
         idrel("beta", "---\ntitle: Site\n---\n");
       }},
      {"the projects folder removed", [&] { std::filesystem::remove_all(projects()); }},
      {"the projects folder back", [&] { idrel("gamma", "---\ntitle: My Site\n---\n"); }},
  };
  for (const Edit& e : edits) {
    e.make();
    same_as_the_folder(e.what);
  }
}

// The whole series runs in both modes of the directory, with use_watch off (stamped) and on
// (watched).
INSTANTIATE_TEST_SUITE_P(WatchedAndStamped, IdrelDirectoryEdits, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "watched" : "stamped"; });

TEST(BotAccess, EntriesOfTheIdrelsMap) {
  // The entry b is dropped for its unknown level and the third for its missing id, while c:none
  // needs no space after the colon.
  EXPECT_EQ(bot_idrels("---\nname: x\nidrels: { a: read-only, b: write, : none, c:none }\n---\n"),
            (std::vector<AccessEntry>{{"a", "read-only"}, {"c", "none"}}));
  // A repeated id stays as two entries in their order, and the second idrels line is ignored.
  EXPECT_EQ(bot_idrels("---\nidrels: {a: none, a: read-write}\nidrels: {z: none}\n---\n"),
            (std::vector<AccessEntry>{{"a", "none"}, {"a", "read-write"}}));
  EXPECT_TRUE(bot_idrels("idrels: {a: none}\n").empty());
  EXPECT_TRUE(bot_idrels("---\nidrels: {a: none}\n").empty());
  EXPECT_TRUE(bot_idrels("---\nname: x\n---\n").empty());
  EXPECT_EQ(parse_access_line(" site : read-write "), (std::optional<AccessEntry>{{"site", "read-write"}}));
  EXPECT_FALSE(parse_access_line("site read-write"));
  EXPECT_FALSE(parse_access_line("site: Read-Write"));
}

TEST(LiveClaim, HeldByEitherBotUntilTheLeaseEnds) {
  TempDir lib;
  // Three leases to set against nine o'clock: codex runs to 10:00, old ended at 08:00, and
  // done-bot also runs to 10:00 but on a ticked task under Done.
  lib.write("projects/site/tasks.md",
            "## Open\n- [ ] T-001 a · claimed: codex until 2026-12-14 10:00\n"
            "- [ ] T-002 b · claimed: old until 2026-12-14 08:00\n## Done\n"
            "- [x] T-003 c · claimed: done-bot until 2026-12-14 10:00\n");
  lib.write("projects/broken/tasks.md", "no sections\n");
  using namespace std::chrono;
  const LocalTime nine = local_days{year{2026} / 12 / 14} + hours{9};
  EXPECT_TRUE(holds_live_claim(lib.path(), nine, "codex", "x", "site"));
  EXPECT_TRUE(holds_live_claim(lib.path(), nine, "x", "codex", "site"));
  EXPECT_FALSE(holds_live_claim(lib.path(), nine + hours{2}, "codex", "x", "site"));
  EXPECT_FALSE(holds_live_claim(lib.path(), nine, "old", "old", "site"));
  // This lease has an hour left, yet a finished task holds no claim.
  EXPECT_FALSE(holds_live_claim(lib.path(), nine, "done-bot", "done-bot", "site"));
  // A board without its sections and a missing board both answer false.
  EXPECT_FALSE(holds_live_claim(lib.path(), nine, "codex", "codex", "broken"));
  EXPECT_FALSE(holds_live_claim(lib.path(), nine, "codex", "codex", "missing"));
}

}  // namespace
}  // namespace ulvane
