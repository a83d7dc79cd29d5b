#include "core/library/idrel_lookup.hpp"

#include <gtest/gtest.h>

#include "core/base/text.hpp"
#include "core/library/bot_access.hpp"
#include "core/library/live_claim_check.hpp"
#include "support/store_temp_dir.hpp"

namespace ulvane {
namespace {

using testing_support::TempDir;

const char* const kNotFound = "No Idrel named '{}'. Call idrel_list to see Idrels, or idrel_create to make one.";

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
  idrel("broken", "---\ntitle: x\n");
  idrel("untitled", "no frontmatter\n");
  idrel("zeta", "---\ntitle: Ünïcode\n---\n");
  lib.write("projects/no-brief/tasks.md", "x");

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

TEST(BotAccess, EntriesOfTheIdrelsMap) {
  EXPECT_EQ(bot_idrels("---\nname: x\nidrels: { a: read-only, b: write, : none, c:none }\n---\n"),
            (std::vector<AccessEntry>{{"a", "read-only"}, {"c", "none"}}));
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
  EXPECT_FALSE(holds_live_claim(lib.path(), nine, "done-bot", "done-bot", "site"));
  EXPECT_FALSE(holds_live_claim(lib.path(), nine, "codex", "codex", "broken"));
  EXPECT_FALSE(holds_live_claim(lib.path(), nine, "codex", "codex", "missing"));
}

}  // namespace
}  // namespace ulvane
