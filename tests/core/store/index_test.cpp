#include "core/store/index.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include <fmt/format.h>

#include "core/store/git_blob_id.hpp"
#include "core/store/index_chunks.hpp"
#include "core/store/query_terms.hpp"
#include "support/same_stat_rewrite.hpp"
#include "support/store_temp_dir.hpp"

namespace ulvane {
namespace {

using testing_support::TempDir;

std::vector<IndexChunk> chunks(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<IndexChunk> out;
  for (auto [s, b] : list) out.push_back({s, b});
  return out;
}

TEST(ChunkFile, SectionsAndListItems) {
  struct Case {
    const char* path;
    std::string text;
    std::vector<IndexChunk> want;
  } cases[] = {
      {"idrel.md",
       "---\ntitle: Site\n---\n# Site\n> goal\n\n## Goal\nShip it.\n```\n## Notes\n```\n## Rules\r\n- be kind\r\n",
       chunks({{"", "# Site\n> goal\n\n"}, {"Goal", "Ship it.\n```\n## Notes\n```\n"}, {"Rules", "- be kind\n"}})},
      {"workflows/render.md", "## Steps\n### One\n#### deep\nx\n##\n## Empty\n",
       chunks({{"Steps", ""}, {"One", "#### deep\nx\n##\n"}, {"Empty", ""}})},
      {"notes.md", "\n\n## A\n", chunks({{"A", ""}})},
      {"tasks.md",
       "# Tasks\n## Open\n- [ ] T-014 Fix cache · p1\n   detail one  \n\n  \n- [ ] no id here\n## Done\n"
       "- [x] T-3 done, see XT-9\n",
       chunks({{"T-014", "- [ ] T-014 Fix cache · p1\ndetail one"}, {"Open", "- [ ] no id here"},
               {"T-3", "- [x] T-3 done, see XT-9"}})},
      {"log/2026-11.md", "# Log\n  dropped before any item\n- a\n## 2026-11-02\n- b\n",
       chunks({{"2026-11", "- a"}, {"2026-11", "- b"}})},
      {"inbox.md", "## Notes\n- n1\n## Questions\n- q1\n", chunks({{"Notes", "- n1"}, {"Questions", "- q1"}})},
      // An indented line joins the last item even past a heading; the item keeps its own section.
      {"inbox.md", "- a\r\n  more\r\n## Later\n  still a\n- b", chunks({{"", "- a\nmore\nstill a"}, {"Later", "- b"}})},
  };
  for (const Case& c : cases) EXPECT_EQ(chunk_file(c.path, c.text), c.want) << c.path;

  EXPECT_EQ(task_ids_in("- [ ] T-014 x"), std::optional<std::string>("T-014"));
  EXPECT_EQ(task_ids_in("see XT-9 and T-12a then (T-7)"), std::optional<std::string>("T-7"));
  EXPECT_EQ(task_ids_in("T-"), std::nullopt);
}

TEST(QueryTerms, QuotedLowerCasedRuns) {
  EXPECT_EQ(query_terms("Render, GPU-cache!"), (std::vector<std::string>{"\"render\"", "\"gpu\"", "\"cache\""}));
  EXPECT_EQ(query_terms("Fix the build-cache (v2)"),
            (std::vector<std::string>{"\"fix\"", "\"the\"", "\"build\"", "\"cache\"", "\"v2\""}));
  EXPECT_EQ(query_terms("ÜBER Straße İ"), (std::vector<std::string>{"\"über\"", "\"straße\"", "\"i\xcc\x87\""}));
  EXPECT_TRUE(query_terms("\"foo\" OR NEAR(").size() == 3);
  EXPECT_TRUE(query_terms("?!… -- ()").empty());
}

TEST(QueryTerms, EachDistinctTermOnceUpToTheCap) {
  EXPECT_EQ(query_terms("Fix fix FIX the; the fix"), (std::vector<std::string>{"\"fix\"", "\"the\""}));
  std::string repeated, distinct;
  for (int i = 0; i < 10000; ++i) {
    repeated += "w ";
    distinct.append("w").append(std::to_string(i)).append(" ");
  }
  EXPECT_EQ(query_terms(repeated), (std::vector<std::string>{"\"w\""}));
  const auto terms = query_terms(distinct);
  ASSERT_EQ(terms.size(), kMaxQueryTerms);
  EXPECT_EQ(terms.front(), "\"w0\"");
  EXPECT_EQ(terms.back(), "\"w" + std::to_string(kMaxQueryTerms - 1) + "\"");
}

TEST(MarkSnippetWord, WidensMarkedPartsToTheWord) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"\x02render\x03ing", "[rendering]"},
      {"\x02" "build\x03-cache,", "[build-cache],"},
      {"(\x02gpu\x03)", "([gpu])"},
      {"don\xe2\x80\x99\x02t\x03", "[don\xe2\x80\x99t]"},
      {"\x02" "a\x03-\x02" "b\x03", "[a-b]"},
      {"x-\x02y\x03", "[x-y]"},
      {"-\x02y\x03", "-[y]"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(mark_snippet_word(c.raw), c.want) << c.raw;
}

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto i = open_index(lib.path() / "index.db");
    ASSERT_TRUE(i) << i.error().message;
    index.emplace(std::move(*i));
  }
  std::vector<int64_t> rowids(const char* path) {
    std::vector<int64_t> out;
    auto st = index->database().prepare("SELECT rid FROM chunk_rows WHERE path=?1 ORDER BY rid");
    EXPECT_TRUE(st->bind_text(1, path));
    while (*st->step() == sql::Statement::Step::row) out.push_back(st->column_int(0));
    return out;
  }
  int64_t count(const char* table) {
    auto st = index->database().prepare(std::string("SELECT count(*) FROM ") + table);
    (void)st->step();
    return st->column_int(0);
  }
  int total_changes() { return sqlite3_total_changes(index->database().raw()); }
  std::vector<SearchHit> search(std::string_view q, size_t limit = 10, std::optional<std::string_view> idrel = {},
                                std::optional<std::string_view> kind = {}) {
    auto r = index->search_index(q, idrel, kind, limit, {" ", " OR "});
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<SearchHit>{};
  }
  TempDir lib;
  std::optional<Index> index;
};

TEST_F(IndexTest, ReindexTouchesOnlyChangedChunks) {
  const std::string v1 = "intro\n## A\nalpha\n## B\nbeta\n## B\nbeta\n";
  ASSERT_TRUE(index->reindex_file("site", "notes.md", v1));
  const auto first = rowids("notes.md");
  ASSERT_EQ(first.size(), 4u);

  int before = total_changes();
  ASSERT_TRUE(index->reindex_file("site", "notes.md", v1));
  EXPECT_EQ(total_changes(), before);  // unchanged: no row touched
  EXPECT_EQ(rowids("notes.md"), first);

  // One section edited: only its row is replaced; the other three keep their row ids.
  ASSERT_TRUE(index->reindex_file("site", "notes.md", "intro\n## A\nALPHA\n## B\nbeta\n## B\nbeta\n"));
  auto after = rowids("notes.md");
  ASSERT_EQ(after.size(), 4u);
  int kept = 0;
  for (int64_t r : after) kept += static_cast<int>(std::count(first.begin(), first.end(), r));
  EXPECT_EQ(kept, 3);
  EXPECT_EQ(std::count(after.begin(), after.end(), first[1]), 0);  // the old "A" chunk
  // Hashes kept from the earlier passes are those of the texts now stored.
  std::vector<std::string> want, got;
  for (const IndexChunk& c : chunk_file("notes.md", "intro\n## A\nALPHA\n## B\nbeta\n## B\nbeta\n")) {
    want.push_back(chunk_hash(c));
  }
  auto hashes = index->database().prepare("SELECT hash FROM chunk_rows WHERE path = 'notes.md'");
  while (*hashes->step() == sql::Statement::Step::row) got.push_back(hashes->column_bytes(0));
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);

  // One of two equal sections removed: exactly one row goes.
  ASSERT_TRUE(index->reindex_file("site", "notes.md", "intro\n## A\nALPHA\n## B\nbeta\n"));
  EXPECT_EQ(rowids("notes.md").size(), 3u);
  EXPECT_EQ(count("chunks"), 3);

  ASSERT_TRUE(index->reindex_file("site", "notes.md", ""));
  EXPECT_EQ(count("chunks"), 0);
  EXPECT_EQ(count("chunk_rows"), 0);
}

TEST_F(IndexTest, ReindexKeepsTheRowsEqualToTheChunksThroughEveryKindOfEdit) {
  // Each file edited the ways it is: lines added (the usual case, where only the end of the file is
  // looked at), a line repeated, removed, changed, moved, an indented line joined to the last item,
  // an item moved under another heading, line ends changed.
  struct Series {
    const char* path;
    std::vector<const char*> versions;
  };
  const Series series[] = {
      {"log/2026-01.md",
       {"# Log\n- a\n", "# Log\n- a\n- b\n", "# Log\n- a\n- b\n- b\n", "# Log\n- a\n- b\n- b\n- b\n- c\n",
        "# Log\n- a\n- b\n- b\n- b\n- c\n  more\n", "# Log\n- a\n- b\n- b\n- b\n- c\n  more\n- d\n",
        "# Log\n- a\n- b\n- b\n- b\n- c\n- d\n", "# Log\n- b\n- c\n", "# Log\n- c\n- b\n- a\n",
        "# Log\n- c\n- B\n- a\n- a\n", "# Log\r\n- c\r\n- B\r\n- a\r\n", "# Log\r\n- c\r\n- B\r\n- a\r\n- e\r\n", "",
        "# Log\n- a\n"}},
      {"inbox.md",
       {"## Today\n- x\n- y\n", "## Today\n- x\n- y\n## Later\n- z\n", "## Today\n- x\n## Later\n- y\n- z\n",
        "## Today\n- x\n## Later\n- y\n- z\n- z\n", "## Today\r\n- x\r\n## Later \r\n- y\r\n",
        "## Today\r\n- x\r\n## Later \r\n- y\r\n- w\r\n  more\r\n", "## Today\r\n- x\r\n## Later \r\n- y\r\n- w\r\n  more\r\n- v\r\n"}},
      {"tasks.md",
       {"## Open\n- [ ] T-1 one\n", "## Open\n- [ ] T-1 one\n- [ ] T-2 two\n",
        "## Open\n- [ ] T-1 one\n- [x] T-2 two\n", "## Open\n- [ ] T-1 one\n- [x] T-2 two\n- [ ] no id\n"}},
  };
  using Row = std::tuple<std::string, std::string, std::string>;  // hash, section, body
  for (const Series& file : series) {
    for (const char* text : file.versions) {
      SCOPED_TRACE(std::string(file.path) + ": " + text);
      const std::vector<int64_t> rows_before = rowids(file.path);
      ASSERT_TRUE(index->reindex_file("site", file.path, text));
      std::vector<Row> want, got;
      for (const IndexChunk& c : chunk_file(file.path, text)) want.emplace_back(chunk_hash(c), c.section, c.body);
      auto st = index->database().prepare(
          "SELECT r.hash, c.section, c.body FROM chunk_rows r JOIN chunks c ON c.rowid = r.rid WHERE r.path = ?1");
      ASSERT_TRUE(st->bind_text(1, file.path));
      while (*st->step() == sql::Statement::Step::row) {
        got.emplace_back(st->column_bytes(0), st->column_bytes(1), st->column_bytes(2));
      }
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
      EXPECT_EQ(count("chunk_rows"), count("chunks"));
      if (std::string_view(text) == "# Log\n- a\n- b\n- b\n- b\n- c\n  more\n- d\n") {
        // One item added: its row goes in, every other row stays as it was.
        std::vector<int64_t> rows_after = rowids(file.path);
        ASSERT_EQ(rows_after.size(), rows_before.size() + 1);
        rows_after.pop_back();
        EXPECT_EQ(rows_after, rows_before);
      }
    }
    ASSERT_TRUE(index->reindex_file("site", file.path, ""));
  }
  // Another file's rows stay apart, and a reopened index agrees without reading anything new.
  ASSERT_TRUE(index->reindex_file("site", "log/2026-01.md", "# Log\n- a\n"));
  ASSERT_TRUE(index->reindex_file("site", "log/2026-02.md", "# Log\n- a\n"));
  index.reset();
  index.emplace(std::move(open_index(lib.path() / "index.db").value()));
  const int before = total_changes();
  ASSERT_TRUE(index->reindex_file("site", "log/2026-01.md", "# Log\n- a\n"));
  EXPECT_EQ(total_changes(), before);
  EXPECT_EQ(count("chunks"), 2);
}

TEST_F(IndexTest, SearchAndPassOrFallbackSnippetsAndFilters) {
  ASSERT_TRUE(index->reindex_file("site", "workflows/render.md",
                                  "Rendering notes up front.\n## Steps\nClear the build-cache, then render on the GPU.\n"));
  ASSERT_TRUE(index->reindex_file("site", "tasks.md", "## Open\n- [ ] T-001 Fix the gpu driver\n"));
  ASSERT_TRUE(index->reindex_file("app", "idrel.md", "## Goal\nA cache for everything\n"));

  auto all = search("Render, GPU-cache!");
  ASSERT_EQ(all.size(), 1u);  // the AND pass: only the chunk with all three terms
  EXPECT_EQ(all[0].idrel, "site");
  EXPECT_EQ(all[0].location, "site/workflows/render.md#Steps");
  EXPECT_EQ(all[0].kind, "workflow");
  EXPECT_GT(all[0].score, 0.0);
  EXPECT_NE(all[0].snippet.find("[build-cache]"), std::string::npos) << all[0].snippet;
  EXPECT_NE(all[0].snippet.find("[render]"), std::string::npos) << all[0].snippet;

  auto any = search("gpu cache nowhere");  // no chunk has all three: the OR pass answers
  ASSERT_EQ(any.size(), 3u);
  for (size_t i = 1; i < any.size(); ++i) EXPECT_GE(any[i - 1].score, any[i].score);

  auto preamble = search("rendering");
  ASSERT_EQ(preamble.size(), 1u);
  EXPECT_EQ(preamble[0].location, "site/workflows/render.md");
  EXPECT_EQ(preamble[0].snippet, "[Rendering] notes up front.");

  EXPECT_EQ(search("cache", 10, "app").size(), 1u);
  EXPECT_EQ(search("gpu", 10, std::nullopt, "task").size(), 1u);
  EXPECT_EQ(search("gpu", 10, "app", "task").size(), 0u);

  // The query's text never acts as query syntax; nothing to search for is no hits, not an error.
  for (const char* q : {"\"foo\" OR NEAR(", "cache*", "body:cache", "NOT", "AND OR", "-cache", "^cache"}) {
    auto r = index->search_index(q, std::nullopt, std::nullopt, 10, {" ", " OR "});
    ASSERT_TRUE(r) << q << ": " << r.error().message;
  }
  EXPECT_TRUE(search("?!…").empty());
  EXPECT_TRUE(search("").empty());
}

TEST_F(IndexTest, RepeatedAndExtraWordsFindWhatTheDistinctWordsFind) {
  ASSERT_TRUE(index->reindex_file("site", "workflows/render.md",
                                  "Rendering notes up front.\n## Steps\nClear the build-cache, then render on the GPU.\n"));
  ASSERT_TRUE(index->reindex_file("site", "tasks.md", "## Open\n- [ ] T-001 Fix the gpu driver\n- [ ] T-002 w70 only\n"));
  ASSERT_TRUE(index->reindex_file("app", "idrel.md", "## Goal\nA cache for everything, w3 too\n"));
  std::string ten_thousand_w, ten_thousand_distinct, first_distinct;
  for (size_t i = 0; i < 10000; ++i) {
    ten_thousand_w += "w ";
    ten_thousand_distinct.append("w").append(std::to_string(i)).append(" ");
    if (i < kMaxQueryTerms) first_distinct.append("w").append(std::to_string(i)).append(" ");
  }
  struct Case {
    std::string query, same_as;
  } cases[] = {
      {"gpu GPU gpu cache", "gpu cache"},
      {"render render, gpu-cache! cache", "render gpu cache"},
      {"nowhere gpu nowhere cache", "nowhere gpu cache"},
      {"the " + ten_thousand_w, "the w"},
      // Past the cap the rest is not read: w70 is not searched for, w3 is.
      {ten_thousand_distinct, first_distinct},
  };
  auto key = [](const std::vector<SearchHit>& hits) {
    std::vector<std::tuple<std::string, std::string, double>> out;
    for (const SearchHit& h : hits) out.emplace_back(h.location, h.snippet, h.score);
    return out;
  };
  for (const Case& c : cases) {
    const auto got = search(c.query, 50);
    EXPECT_EQ(key(got), key(search(c.same_as, 50))) << c.same_as;
    EXPECT_FALSE(got.empty()) << c.same_as;
  }
  ASSERT_EQ(search(ten_thousand_distinct, 50).size(), 1u);
  EXPECT_EQ(search(ten_thousand_distinct, 50)[0].location, "app/idrel.md#Goal");
}

TEST_F(IndexTest, SearchPastItsBudgetStopsAndTheIndexServesTheNextCall) {
  std::string many = "## Open\n";
  for (int i = 0; i < 2000; ++i) many += "- [ ] T-" + std::to_string(i) + " widget gadget part " + std::to_string(i) + "\n";
  ASSERT_TRUE(index->reindex_file("site", "tasks.md", many));
  index->set_search_budget(std::chrono::milliseconds(0));
  auto r = index->search_index("widget gadget", std::nullopt, std::nullopt, 10, {" ", " OR "});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::refused);
  EXPECT_EQ(r.error().message, kSearchTooLongText);

  // The connection is usable at once: a write right behind it, then a search within the budget.
  ASSERT_TRUE(index->reindex_file("site", "notes.md", "## A\nwidget notes\n"));
  index->set_search_budget(kSearchBudget);
  EXPECT_EQ(search("widget notes").size(), 1u);
}

TEST_F(IndexTest, LimitIsClamped) {
  std::string many = "## Open\n";
  for (int i = 0; i < 120; ++i) many += "- [ ] T-" + std::to_string(i) + " widget\n";
  ASSERT_TRUE(index->reindex_file("site", "tasks.md", many));
  EXPECT_EQ(search("widget", 0).size(), 1u);
  EXPECT_EQ(search("widget", 500).size(), 100u);
}

TEST_F(IndexTest, RebuildMatchesTheDiskAndRewritesNothingWhenUnchanged) {
  lib.write("projects/site/idrel.md", "---\ntitle: Site\n---\n## Goal\nrender fast\n");
  lib.write("projects/site/log/2026-12.md", "- did render\n");
  lib.write("projects/site/archive/old.md", "## Old\nrender\n");
  lib.write("projects/site/bad.md", "## Bad\nrender \xff\n");
  lib.write("projects/other/idrel.md", "## Goal\nrender too\n");
  lib.write("projects/no-idrel/notes.md", "## X\nrender\n");
  auto n = index->rebuild_index(lib.path());
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(search("render").size(), 3u);

  const int before = total_changes();
  ASSERT_EQ(*index->rebuild_index(lib.path()), 3u);
  EXPECT_EQ(total_changes(), before);

  // Edited, removed and broken files outside the writer are brought in line.
  lib.write("projects/site/log/2026-12.md", "- did paint\n");
  std::filesystem::remove_all(lib.path() / "projects" / "other");
  lib.write("projects/site/idrel.md", "## Goal\nrender \xfe\n");
  ASSERT_EQ(*index->rebuild_index(lib.path()), 1u);
  EXPECT_TRUE(search("render").empty());
  EXPECT_EQ(search("paint").size(), 1u);
  EXPECT_EQ(count("chunks"), count("chunk_rows"));

  // A chunk without its hash row is dropped, as a full rebuild would.
  ASSERT_TRUE(index->database().exec("DELETE FROM chunk_rows"));
  ASSERT_EQ(*index->rebuild_index(lib.path()), 1u);
  EXPECT_EQ(count("chunks"), 1);
  EXPECT_EQ(count("chunk_rows"), 1);
}

// Only the bytes count: an edit that keeps the size and sets the modification time back is still
// seen by the next open.
TEST_F(IndexTest, RebuildSeesChangedBytesBehindAnOldSizeAndTime) {
  const std::filesystem::path file = lib.write("projects/site/idrel.md", "## Goal\nrender fast\n");
  ASSERT_TRUE(index->rebuild_index(lib.path()));
  ASSERT_NO_FATAL_FAILURE(testing::rewrite_keeping_size_and_time(file, "## Goal\nground fast\n"));

  ASSERT_TRUE(index->rebuild_index(lib.path()));
  EXPECT_TRUE(search("render").empty());
  EXPECT_EQ(search("ground").size(), 1u);
}

// A file left as it was is not read again at the next open: its stamp (size, times, inode) vouches
// for it and hands on its blob id. Every other change still shows.
TEST_F(IndexTest, StampsVouchOnlyForFilesLeftAsTheyWere) {
  index->set_stamp_settle(std::chrono::nanoseconds(0));
  const std::filesystem::path goal = lib.write("projects/site/idrel.md", "## Goal\nrender fast\n");
  lib.write("projects/site/notes.md", "## N\nwidget\n");
  BlobIds first;
  ASSERT_TRUE(index->rebuild_index(lib.path(), &first));
  EXPECT_EQ(count("file_stamps"), 2);
  EXPECT_EQ(first.at("projects/site/idrel.md"), *git_blob_id("## Goal\nrender fast\n"));

  BlobIds again;
  const int before = total_changes();
  ASSERT_EQ(*index->rebuild_index(lib.path(), &again), 2u);
  EXPECT_EQ(total_changes(), before);
  EXPECT_EQ(again, first);

  // New bytes behind the old size and modified time: the change time gives them away.
  ASSERT_NO_FATAL_FAILURE(testing::rewrite_keeping_size_and_time(goal, "## Goal\nground fast\n"));
  BlobIds third;
  ASSERT_TRUE(index->rebuild_index(lib.path(), &third));
  EXPECT_EQ(third.at("projects/site/idrel.md"), *git_blob_id("## Goal\nground fast\n"));
  EXPECT_TRUE(search("render").empty());
  EXPECT_EQ(search("ground").size(), 1u);

  // A removed file loses its chunks and its stamp; a write through the index forgets the stamp.
  std::filesystem::remove(lib.path() / "projects/site/notes.md");
  ASSERT_TRUE(index->rebuild_index(lib.path()));
  EXPECT_TRUE(search("widget").empty());
  EXPECT_EQ(count("file_stamps"), 1);
  ASSERT_TRUE(index->reindex_file("site", "idrel.md", "## Goal\nground slow\n"));
  EXPECT_EQ(count("file_stamps"), 0);
}

// One tree's listing is kept, whole, and answered only for that tree and those top folders.
TEST_F(IndexTest, KeepsOneTreeListing) {
  const std::string tree_a(40, 'a'), tree_b(40, 'b');
  EXPECT_FALSE(index->kept_listing(tree_a, "projects\nbots"));
  const TreeListing a{tree_a, "projects\nbots", {{"projects/s/idrel.md", std::string(40, '1')}, {"bots/x.md", std::string(40, '2')}}};
  index->keep_listing(a);
  auto got = index->kept_listing(tree_a, "projects\nbots");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->blobs, a.blobs);
  EXPECT_FALSE(index->kept_listing(tree_a, "projects"));
  EXPECT_FALSE(index->kept_listing(tree_b, "projects\nbots"));

  const TreeListing b{tree_b, "projects", {}};
  index->keep_listing(b);
  EXPECT_FALSE(index->kept_listing(tree_a, "projects\nbots"));
  ASSERT_TRUE(index->kept_listing(tree_b, "projects"));
  EXPECT_TRUE(index->kept_listing(tree_b, "projects")->blobs.empty());
  EXPECT_EQ(count("tree_blobs"), 0);
}

// A commit that fails rolls back every re-index it held and names their files for repair.
TEST_F(IndexTest, AFailedSettleRollsBackTheOpenWritesAndNamesTheirFiles) {
  ASSERT_TRUE(index->reindex_file("site", "notes.md", "## A\nalpha\n"));
  ASSERT_TRUE(index->settle_writes());
  // A deferred constraint broken inside the writes' transaction makes its COMMIT fail.
  ASSERT_TRUE(index->database().exec("PRAGMA foreign_keys=ON;"));
  ASSERT_TRUE(index->reindex_file("site", "notes.md", "## A\nbeta\n"));
  ASSERT_TRUE(index->reindex_file("site", "tasks.md", "## Open\n- [ ] T-001 gamma\n## Done\n"));
  ASSERT_TRUE(index->database().exec(
      "CREATE TEMP TABLE parent(id INTEGER PRIMARY KEY);"
      "CREATE TEMP TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
      "INSERT INTO child VALUES (7);"));
  auto settled = index->settle_writes();
  ASSERT_FALSE(settled);
  EXPECT_TRUE(settled.error().message.starts_with("Search index error: ")) << settled.error().message;
  EXPECT_FALSE(index->database().in_transaction());
  const std::vector<std::pair<std::string, std::string>> stale = {{"site", "notes.md"}, {"site", "tasks.md"}};
  EXPECT_EQ(index->take_stale_files(), stale);
  EXPECT_TRUE(index->take_stale_files().empty());
  // The rows are those of the last settled re-index.
  EXPECT_EQ(search("alpha").size(), 1u);
  EXPECT_TRUE(search("beta").empty());
  EXPECT_TRUE(search("gamma").empty());
  // And the next re-index of the file starts from them.
  ASSERT_TRUE(index->reindex_file("site", "notes.md", "## A\nbeta\n"));
  EXPECT_TRUE(search("alpha").empty());
  EXPECT_EQ(search("beta").size(), 1u);
}

// What a search answered before the index ranked from kept counts and kept to the Idrel's rows: the
// plain statement over the whole table, ranked by FTS5's bm25.
std::vector<std::tuple<std::string, std::string, std::string, double>> plain_search(
    sql::Database& db, std::string_view query, std::optional<std::string_view> idrel,
    std::optional<std::string_view> kind, std::string_view joiner) {
  std::string match;
  for (const std::string& t : query_terms(query)) match += (match.empty() ? "" : std::string(joiner)) + t;
  std::string sql = "SELECT idrel, path, section, bm25(chunks) FROM chunks WHERE chunks MATCH ?1";
  if (idrel) sql += " AND idrel = ?2";
  if (kind) sql += " AND kind = ?3";
  sql += " ORDER BY bm25(chunks) LIMIT 40";
  auto st = db.prepare(sql);
  EXPECT_TRUE(st);
  EXPECT_TRUE(st->bind_text(1, match));
  if (idrel) EXPECT_TRUE(st->bind_text(2, *idrel));
  if (kind) EXPECT_TRUE(st->bind_text(3, *kind));
  std::vector<std::tuple<std::string, std::string, std::string, double>> out;
  while (*st->step() == sql::Statement::Step::row) {
    out.emplace_back(st->column_bytes(0), st->column_bytes(1), st->column_bytes(2), -st->column_double(3));
  }
  return out;
}

TEST_F(IndexTest, SearchesAnswerWhatThePlainRankedSearchAnswersThroughEdits) {
  // Rows of several Idrels and kinds, words shared across them, and letters FTS5 folds (é, ß).
  ASSERT_TRUE(index->reindex_file("web", "workflows/deploy.md",
                                  "# Deploy\n## Steps\n- Run the tests\n- Build the café release\n## Gotchas\n- Never deploy on Friday\n"));
  ASSERT_TRUE(index->reindex_file("web", "workflows/render.md", "## Steps\nRender the build on the GPU, then deploy.\n"));
  ASSERT_TRUE(index->reindex_file("web", "tasks.md", "## Open\n- [ ] T-001 Deploy the cafe page\n## Done\n"));
  ASSERT_TRUE(index->reindex_file("app", "workflows/deploy.md", "## Steps\nDeploy deploy deploy the Straße build\n"));
  std::string log = "# Log\n";
  for (int i = 0; i < 30; ++i) log += fmt::format("- 09:{:02} · bot · did · build {} the release and deploy\n", i, i);
  ASSERT_TRUE(index->reindex_file("app", "log/2026-11.md", log));

  struct Query {
    const char* text;
    std::optional<std::string_view> idrel;
    std::optional<std::string_view> kind;
  };
  const std::vector<Query> queries = {
      {"deploy the build", "web", "workflow"}, {"deploy release cafe", "web", "workflow"},
      {"strasse build deploy", "app", "workflow"}, {"build release", "app", "log"},
      {"deploy build", std::nullopt, std::nullopt}, {"café tests friday", std::nullopt, "workflow"},
      {"nowhere deploy", "web", std::nullopt}, {"gpu", "app", "workflow"},
  };
  auto check_all = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(index->settle_writes());
    for (const Query& q : queries) {
      SCOPED_TRACE(q.text);
      for (std::string_view joiner : {" ", " OR "}) {
        auto got = index->search_index(q.text, q.idrel, q.kind, 40, {joiner});
        ASSERT_TRUE(got) << got.error().message;
        std::vector<std::tuple<std::string, std::string, std::string, double>> hits;
        for (const SearchHit& h : *got) hits.emplace_back(h.idrel, h.path, h.section, h.score);
        EXPECT_EQ(hits, plain_search(index->database(), q.text, q.idrel, q.kind, joiner)) << "joiner '" << joiner << "'";
      }
    }
  };
  check_all("first searches");
  // Rows added and removed after the counts were first taken.
  ASSERT_TRUE(index->reindex_file("web", "workflows/deploy.md", "# Deploy\n## Steps\n- Build the release\n- Deploy it\n"));
  ASSERT_TRUE(index->reindex_file("app", "log/2026-11.md", log + "- 10:00 · bot · did · deploy the café build\n"));
  ASSERT_TRUE(index->reindex_file("web", "tasks.md", ""));
  check_all("after edits");
  // Edits that are rolled back leave the counts as the rows are.
  ASSERT_TRUE(index->database().exec("PRAGMA foreign_keys=ON;"));  // a deferred constraint fails the commit
  ASSERT_TRUE(index->reindex_file("web", "notes.md", "## Deploy\ndeploy build release\n"));
  ASSERT_TRUE(index->database().exec(
      "CREATE TEMP TABLE parent(id INTEGER PRIMARY KEY);"
      "CREATE TEMP TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
      "INSERT INTO child VALUES (7);"));
  EXPECT_FALSE(index->settle_writes());
  ASSERT_TRUE(index->database().exec("PRAGMA foreign_keys=OFF;"));
  EXPECT_EQ(index->take_stale_files().size(), 1u);
  check_all("after a roll-back");
  auto rebuilt = index->rebuild_index(lib.path());
  ASSERT_TRUE(rebuilt) << rebuilt.error().message;
  check_all("after a rebuild");
  // Settled writes enough for the table's segments to be merged into one: the same answers, a sound table.
  for (int i = 0; i < 300; ++i) {
    log += fmt::format("- 11:{:02} · bot · did · deploy build {} of the release\n", i % 60, i);
    ASSERT_TRUE(index->reindex_file("app", "log/2026-11.md", log));
    ASSERT_TRUE(index->settle_writes());
  }
  check_all("after merges");
  EXPECT_TRUE(index->database().exec("INSERT INTO chunks(chunks) VALUES('integrity-check')"));

  // Merged down to one segment, a few pages a step: the same answers again, and nothing left to do.
  auto segments = index->segments();
  ASSERT_TRUE(segments) << segments.error().message;
  EXPECT_GT(segments->count, 1);
  EXPECT_GT(segments->pages, segments->largest);
  int steps = 0;
  for (bool more = true; more; ++steps) {
    ASSERT_LT(steps, 100000);
    auto step = index->merge_segments_step(1);
    ASSERT_TRUE(step) << step.error().message;
    more = *step;
  }
  EXPECT_GE(steps, 2);  // in steps, not at once
  auto merged = index->segments();
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(merged->count, 1);
  EXPECT_EQ(merged->pages, merged->largest);
  check_all("after a full merge");
  EXPECT_TRUE(index->database().exec("INSERT INTO chunks(chunks) VALUES('integrity-check')"));
  const int changes = total_changes();
  EXPECT_FALSE(*index->merge_segments_step(2));
  EXPECT_LT(total_changes() - changes, 2);
  // Re-indexes still open: the step leaves their transaction alone.
  ASSERT_TRUE(index->reindex_file("app", "notes.md", "## Deploy\ndeploy the build\n"));
  EXPECT_FALSE(*index->merge_segments_step(2));
  EXPECT_TRUE(index->database().in_transaction());
  check_all("with a write settled after the merge");
}

TEST_F(IndexTest, ReadOnlyOpenCreatesNothing) {
  TempDir other;
  auto ro = open_index(other.path() / "index.db", true);
  ASSERT_FALSE(ro);
  EXPECT_TRUE(ro.error().message.starts_with("Search index error: ")) << ro.error().message;
  EXPECT_FALSE(std::filesystem::exists(other.path() / "index.db"));

  ASSERT_TRUE(index->reindex_file("site", "idrel.md", "## Goal\nreadable\n"));
  auto reader = open_index(lib.path() / "index.db", true);
  ASSERT_TRUE(reader);
  // Another connection sees a re-index once the writer has settled it.
  auto hits = reader->search_index("readable", std::nullopt, std::nullopt, 5, {" "});
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());
  ASSERT_TRUE(index->settle_writes());
  hits = reader->search_index("readable", std::nullopt, std::nullopt, 5, {" "});
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 1u);
  auto write = reader->reindex_file("site", "x.md", "## A\nb\n");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message, "Search index error: attempt to write a readonly database.");
}

}  // namespace
}  // namespace ulvane
