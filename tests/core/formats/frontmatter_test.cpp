/*
 * Checks the reader of the "---" block at the top of a Markdown file, and the builder of a new
 * idrel.md that starts with such a block. The reader runs over a table of texts; the builder's
 * output is compared whole once and then by fragments with the optional values left empty. That
 * second text is also parsed again, so the builder and the reader must agree on the format.
 */
#include "core/formats/frontmatter.hpp"

#include <gtest/gtest.h>

#include "core/formats/idrel_template.hpp"

namespace ulvane {
namespace {

TEST(ParseFrontmatter, PairsNoneAndErrors) {
  using Pairs = FrontmatterPairs;
  // A successful parse has two forms: nullopt when the text doesn't open with a block, as in "#
  // Title", and an empty list for a block with no keys. The closing line may have blanks after it
  // but none before it, so "---  " closes and "  ---" doesn't.
  struct Case {
    std::string text;
    std::optional<Pairs> pairs;
    std::string error;  // empty when it parses
  } cases[] = {
      {"---\nid: x\n# comment\n\ntitle:   My  Site  \n---\nbody", Pairs{{"id", "x"}, {"title", "My  Site"}}, ""},
      {"---\r\nid: x\r\ntime: 10:30\r\n---  \r\n", Pairs{{"id", "x"}, {"time", "10:30"}}, ""},
      {"---\na: 1\na: 2\nempty:\n---\n", Pairs{{"a", "1"}, {"a", "2"}, {"empty", ""}}, ""},
      {"---\n---\n", Pairs{}, ""},
      {"---\nta\tb: v\n---\n", Pairs{{"ta\tb", "v"}}, ""},
      {"# Title\n---\n", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"---\nid: x\n", std::nullopt, "Frontmatter is not closed with a '---' line."},
      {"\n---\nid: x\n---\n", std::nullopt, "Frontmatter is not closed with a '---' line."},
      {"----\nid: x\n----\n", std::nullopt, "Frontmatter is not closed with a '---' line."},
      {"---\nid: x\n  ---\n", std::nullopt, "Frontmatter is not closed with a '---' line."},
      {"---\nno colon here\n---\n", std::nullopt, "Frontmatter line 'no colon here' is not 'key: value'."},
      {"---\nmy key: v\n---\n", std::nullopt, "Frontmatter key 'my key' is not valid."},
      {"---\n: v\n---\n", std::nullopt, "Frontmatter key '' is not valid."},
      {"---\n" + std::string(100, 'x') + "\n---\n", std::nullopt,
       "Frontmatter line '" + std::string(59, 'x') + "…' is not 'key: value'."},
  };
  for (const Case& c : cases) {
    auto r = parse_frontmatter(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, c.pairs) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind, ErrorKind::invalid);
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
  // With a repeated key the first value wins, though the parser keeps both pairs; the lookup is
  // case-sensitive.
  EXPECT_EQ(frontmatter_value({{"a", "1"}, {"a", "2"}}, "a"), std::optional<std::string>("1"));
  EXPECT_EQ(frontmatter_value({{"a", "1"}}, "A"), std::nullopt);
}

TEST(NewIdrelMd, WholeTextWithAndWithoutOptionalLines) {
  // sha256("site") begins fbae041b: 4222485531 modulo 100000.
  EXPECT_EQ(new_idrel_md("site", "Site", "Ship it", "/home/me/site", "2026-12-14", "2026-12-14T09:05+01:00",
                         "claude-code"),
            "---\nulvane: 1\nid: site\ntitle: Site\nstatus: active\nart_style: unique\nart_seed: 85531\n"
            "linked_folder: /home/me/site\nbots: []\ncreated: 2026-12-14\nupdated: 2026-12-14T09:05+01:00\n"
            "updated_by: claude-code\n---\n# Site\n> Ship it\n\n## Goal\nShip it\n## Rules\n## Current state\n"
            "## Next up\n## Key places\n- Project folder: /home/me/site\n## Links\n");
  // An empty folder keeps its key in the block but drops the "Project folder" item. An empty goal
  // puts a placeholder in the quote and leaves the Goal section empty.
  const std::string bare = new_idrel_md("site", "Site", "", "", "d", "u", "b");
  EXPECT_NE(bare.find("\nlinked_folder: \nbots: []\n"), std::string::npos);
  EXPECT_NE(bare.find("\n> (add a one-line goal)\n\n## Goal\n## Rules\n"), std::string::npos);
  EXPECT_NE(bare.find("## Key places\n## Links\n"), std::string::npos);
  auto fm = parse_frontmatter(bare);
  // Both layers must hold before the double dereference below: the parse succeeded, and it found a
  // block.
  ASSERT_TRUE(fm && *fm);
  EXPECT_EQ(frontmatter_value(**fm, "linked_folder"), std::optional<std::string>(""));
}

}  // namespace
}  // namespace ulvane
