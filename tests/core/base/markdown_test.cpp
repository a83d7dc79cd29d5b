#include "core/base/markdown.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

std::vector<std::string> titles(const SectionDoc& doc) {
  std::vector<std::string> out;
  for (const Section& s : doc.sections) out.push_back(s.title);
  return out;
}

using Titles = std::vector<std::string>;

TEST(Markdown, ParseRendersBackByteForByte) {
  struct Case {
    std::string text;
    std::string preamble;
    Titles titles;
  };
  const Case cases[] = {
      {"", "", {}},
      {"just a preamble\nno headings  \n", "just a preamble\nno headings  \n", {}},
      {"# Title\r\n\r\n## Goal  \r\nShip it.  \r\n```\r\n## not a heading\r\n```\r\n## Next\r\nx  ",
       "# Title\r\n\r\n",
       {"Goal", "Next"}},
      {"## A\n```\n## B\n```\n## C\n", "", {"A", "C"}},
      {"## A\n~~~ info\n## B\n  ```\n## C\n", "", {"A", "C"}},
      {"##\n##Goal\n### x\n# x\n #x\n ## x\n##  \t\n", "", {"", ""}},
      {"## ## Odd ##  \n", "", {"## Odd ##"}},
      {"---\nid: x\n## inside\n---\n## Real\nbody", "---\nid: x\n## inside\n---\n", {"Real"}},
      {"---\n## open frontmatter\n", "---\n", {"open frontmatter"}},
      {"\xEF\xBB\xBF---\n## a\n---\n", "\xEF\xBB\xBF---\n", {"a"}},
      {"intro\n## Last", "intro\n", {"Last"}},
  };
  for (const Case& c : cases) {
    SectionDoc doc = parse_sections(c.text);
    EXPECT_EQ(render_sections(doc), c.text) << c.text;
    EXPECT_EQ(doc.preamble, c.preamble) << c.text;
    EXPECT_EQ(titles(doc), c.titles) << c.text;
  }
  SectionDoc fenced = parse_sections("## A\n```\n## B\n```\n## C\n");
  EXPECT_EQ(fenced.sections[0].heading, "## A\n");
  EXPECT_EQ(fenced.sections[0].body, "```\n## B\n```\n");
  SectionDoc crlf = parse_sections("## Goal  \r\nx\r\n");
  EXPECT_EQ(crlf.sections[0].heading, "## Goal  \r\n");
  EXPECT_EQ(crlf.sections[0].body, "x\r\n");
}

TEST(Markdown, FindSectionByNormalisedName) {
  SectionDoc doc = parse_sections("## Goal\na\n## Gœal\nb\n## goal\nc\n## Next up\n");
  struct Case {
    std::string name;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {{"## goal", 0}, {"GOAL", 0}, {" goal ", 0}, {"Goal", 0},       {"Gœal", 1},
                        {"GŒAL", {}},   {"Gal", {}}, {"next UP", 3}, {"###  Next up ", 3}, {"Next", {}}};
  for (const Case& c : cases) EXPECT_EQ(find_section(doc, c.name), c.index) << c.name;
  ASSERT_NE(get_section(doc, "goal"), nullptr);
  EXPECT_EQ(get_section(doc, "goal")->body, "a\n");
  EXPECT_EQ(section_body(doc, "next up"), "");
  EXPECT_EQ(section_body(doc, "missing"), std::nullopt);
}

TEST(Markdown, SectionTextCleansBody) {
  const std::pair<std::string, std::string> cases[] = {
      {"  \na  \n\nb\n\n", "a\n\nb"},
      {"\r\n x \r\n\r\n y\t\r\n", " x\n\n y"},
      {"\n \n\t\n", ""},
      {"", ""},
      {"last line", "last line"},
      {"a\u00A0\u2003\n", "a"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(section_text(body), want) << body;
}

TEST(Markdown, SetSectionRewritesBodyInFileLineEnds) {
  struct Case {
    std::string text;
    std::string name;
    std::string value;
    UpdateMode mode;
    std::string want;
  };
  const Case cases[] = {
      // The blank line before the next heading survives an append.
      {"## A\na\n\n## B\n", "A", "b", UpdateMode::Append, "## A\na\nb\n\n## B\n"},
      {"## A\na\n\n## B\n", "a", "b\n", UpdateMode::Prepend, "## A\nb\na\n\n## B\n"},
      {"## A\na\n\n## B\n", "A", "", UpdateMode::Replace, "## A\n## B\n"},
      {"## A\na\n\n## B\n", "A", "  \n", UpdateMode::Append, "## A\na\n\n## B\n"},
      {"## A\n\n  old  \n## B\n", "A", "new", UpdateMode::Append, "## A\n  old\nnew\n## B\n"},
      {"## A\n", "A", "x\r\ny", UpdateMode::Replace, "## A\nx\ny\n"},
      // A missing section is added after a line end for the unterminated last line.
      {"# T\nx", "Links", "- a", UpdateMode::Replace, "# T\nx\n## Links\n- a\n"},
      {"", " Links ", "- a", UpdateMode::Append, "## Links\n- a\n"},
      {"## A\nx", "B", "y", UpdateMode::Replace, "## A\nx\n## B\ny\n"},
      {"## A\nx", "B", "", UpdateMode::Replace, "## A\nx\n## B\n"},
      // A heading that ends the file gets a line end before its new body or a following heading.
      {"intro\n## A", "A", "x", UpdateMode::Replace, "intro\n## A\nx\n"},
      {"intro\n## A", "B", "y", UpdateMode::Replace, "intro\n## A\n## B\ny\n"},
      // CRLF files get CRLF in the new body and the new heading; other sections keep their bytes.
      {"# T\r\n## A\r\na\r\n\r\n## B\r\nb  \r\n", "A", "x\ny", UpdateMode::Append,
       "# T\r\n## A\r\na\r\nx\r\ny\r\n\r\n## B\r\nb  \r\n"},
      {"# T\r\nintro", "New", "x", UpdateMode::Replace, "# T\r\nintro\r\n## New\r\nx\r\n"},
      {"## A\r\n", "B", "x", UpdateMode::Replace, "## A\r\n## B\r\nx\r\n"},
      // Only the first of two equal titles is changed.
      {"## A\n1\n## a\n2\n", "A", "3", UpdateMode::Replace, "## A\n3\n## a\n2\n"},
  };
  for (const Case& c : cases) {
    SectionDoc doc = parse_sections(c.text);
    set_section(doc, c.name, c.value, c.mode);
    EXPECT_EQ(render_sections(doc), c.want) << c.text << " / " << c.name;
    EXPECT_EQ(titles(parse_sections(c.want)), titles(doc)) << c.want;
  }
}

TEST(Markdown, FrontmatterSpan) {
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {"---\nid: x\n---\n# T", 14},
      {"--- \nid: x\n---  \n", 17},
      {"---\r\nid: x\r\n---\r\nrest", 17},
      {"---\n---", 7},
      {"---\nid: x", std::nullopt},
      {"---", std::nullopt},
      {"\n---\nid: x\n---\n", std::nullopt},
      {"\xEF\xBB\xBF---\nid: x\n---\n", std::nullopt},
      {"----\nid: x\n---\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(frontmatter_span(text), want) << text;
}

TEST(Markdown, SetFrontmatterField) {
  struct Case {
    std::string text;
    std::string key;
    std::string value;
    std::string want;
  };
  const Case cases[] = {
      {"---\nid: x\nstatus: active\nstatus: again\n---\nstatus: body\n", "status", "done",
       "---\nid: x\nstatus: done\nstatus: again\n---\nstatus: body\n"},
      {"---\nid: x\n---\n# T\n", "status", "active", "---\nid: x\nstatus: active\n---\n# T\n"},
      {"---\r\nid: x\r\n---\r\n# T\n", "seen", "2024-01-01", "---\r\nid: x\r\nseen: 2024-01-01\r\n---\r\n# T\n"},
      {"---\nid: x\n---", "k", "v", "---\nid: x\nk: v\n---"},
      {"---\n  id  : x\nidx: y\n---\n", "id", "z", "---\nid: z\nidx: y\n---\n"},
      {"---\nId: x\nid\n---\n", "id", "y", "---\nId: x\nid\nid: y\n---\n"},
      {"# no frontmatter\nstatus: a\n", "status", "b", "# no frontmatter\nstatus: a\n"},
      {"---\nstatus: a\n", "status", "b", "---\nstatus: a\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(set_frontmatter_field(c.text, c.key, c.value), c.want) << c.text;
}

TEST(Markdown, ParseInlineList) {
  using List = std::vector<std::string>;
  const std::pair<std::string, List> cases[] = {
      {"[ \"a\", 'b', , c ]", {"a", "b", "c"}},
      {"[]", {}},
      {"", {}},
      {"  [[x, y]]  ", {"x", "y"}},
      {"plain", {"plain"}},
      {"[\" spaced \", \"'mixed'\", '\"', \"\"]", {" spaced ", "mixed", "\""}},
      {"[a\u00A0, \u3000b]", {"a", "b"}},
      {"[a,b,]", {"a", "b"}},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(parse_inline_list(value), want) << value;

  InlineListCursor cursor = split_inline_list("[x, , y]");
  EXPECT_EQ(next_list_value(cursor), "x");
  EXPECT_EQ(next_list_value(cursor), "y");
  EXPECT_EQ(next_list_value(cursor), std::nullopt);
  EXPECT_EQ(next_list_value(cursor), std::nullopt);
}

TEST(Markdown, ParseTaskId) {
  const std::pair<std::string, std::uint32_t> good[] = {
      {"T-014", 14}, {" t-14 ", 14}, {"14", 14}, {"T-+7", 7}, {"+7", 7}, {"T-4294967295", 4294967295u},
      {"T-0000000000001", 1}, {"\u00A0T-3\n", 3}};
  for (const auto& [text, want] : good) {
    Result<std::uint32_t> got = parse_task_id(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, want) << text;
  }
  for (std::string text : {"T-", "D-005", "T-1.5", "T-99999999999", "T-4294967296", " T-x ", "", "T--1",
                           "T-T-1", "T- 1", "1 2", "+", "T-+"}) {
    Result<std::uint32_t> got = parse_task_id(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().kind, ErrorKind::invalid);
    EXPECT_EQ(got.error().message, "'" + text + "' is not a task id. Use the T-### id from task_list.");
  }
}

TEST(Markdown, TaskFieldText) {
  const std::pair<std::string, std::string> cases[] = {
      {"Draft \u00B7 review\nnotes", "Draft - review notes"},
      {"  a\u00B7\u00B7b\t", "a--b"},
      {"", ""},
      {"caf\u00E9 \u00A0 ok", "caf\u00E9 ok"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(task_field_text(text), want) << text;
}

}  // namespace
}  // namespace ulvane
