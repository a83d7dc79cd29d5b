// The keyword list of a text and the overlap scores built on it.
#include <gtest/gtest.h>

#include "core/packs/keywords.hpp"

namespace ulvane {
namespace {

using Words = std::vector<std::string>;

TEST(Keywords, StopWordsStemsAndBytes) {
  struct Case {
    std::string text;
    Words want;
  };
  const std::vector<Case> cases = {
      {"Running the tests, again!", {"runn", "test"}},
      {"tasks", {"task"}},  // the stem may be a stop word; it stays
      {"task", {}},
      {"studies meetings boxes class bus is", {"study", "meet", "box", "clas", "bus"}},
      {"Played sings  rings", {"play", "sing", "ring"}},  // "ings" needs 7 bytes, "ing" 6
      {"x é 7 ab abc", {"\xC3\xA9", "ab", "abc"}},  // a 1-byte piece goes, a lone 2-byte letter stays
      {"és ñs", {"\xC3\xA9s", "\xC3\xB1s"}},  // 3-byte pieces are never stemmed
      {"ées ñss", {"\xC3\xA9" "e", "\xC3\xB1s"}},  // 4 bytes: only the final "s" rule reaches them
      {"deploy deploy", {"deploy", "deploy"}},  // repeats stay in the list
      {"", {}},
      {"?!", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(keywords_of(c.text), c.want) << c.text;
  EXPECT_EQ(keyword_set("deploy Deploy web"), (KeywordSet{"deploy", "web"}));
  EXPECT_EQ(STOP_WORDS.front(), "a");
  EXPECT_EQ(STOP_WORDS.back(), "start");
}

TEST(Keywords, CursorWalksPieces) {
  KeywordCursor cursor("the big  deployment x");
  EXPECT_EQ(cursor.next_keyword(), "big");
  EXPECT_EQ(cursor.next_keyword(), "deployment");
  EXPECT_EQ(cursor.next_keyword(), std::nullopt);
  EXPECT_EQ(cursor.next_keyword(), std::nullopt);
}

TEST(Keywords, Overlaps) {
  const KeywordSet set = {"deploy", "web", "release"};
  struct Case {
    Words words;
    double word, prefix;
  };
  const std::vector<Case> cases = {
      {{}, 0, 0},
      {{"deploy", "deploy", "app"}, 0.5, 0.5},  // distinct words: deploy, app
      {{"deployment", "rel", "web"}, 1.0 / 3, 2.0 / 3},  // "rel" is too short for a prefix match
      {{"releas", "we"}, 0, 0.5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(word_overlap(c.words, set), c.word);
    EXPECT_DOUBLE_EQ(prefix_overlap(c.words, set), c.prefix);
  }
  EXPECT_DOUBLE_EQ(prefix_overlap({"depl"}, KeywordSet{"dep"}), 0);  // the member needs 4 bytes
  EXPECT_DOUBLE_EQ(word_overlap({"a"}, KeywordSet{}), 0);
  EXPECT_DOUBLE_EQ(set_overlap(KeywordSet{}, set), 0);
  EXPECT_DOUBLE_EQ(set_overlap(KeywordSet{"web", "x", "y", "z"}, set), 0.25);
  EXPECT_DOUBLE_EQ(set_overlap(set, KeywordSet{}), 0);
}

}  // namespace
}  // namespace ulvane
