#include "core/base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ulvane {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(Text, WordsSplitAtUnicodeWhiteSpace) {
  // NBSP, EM SPACE, IDEOGRAPHIC SPACE, NEL and LINE SEPARATOR all separate words.
  const std::string ws = "\u00A0\u2003\u3000\u0085\u2028";
  const Case one_line_cases[] = {
      {"  a\n\tb  ", "a b"},
      {"", ""},
      {"   \t\r\n", ""},
      {"x" + ws + "y", "x y"},
      {"a\r\nb\u202Fc", "a b c"},
      {"\u200Bzero-width\u200B", "\u200Bzero-width\u200B"},  // U+200B is not White_Space
  };
  for (const auto& c : one_line_cases) EXPECT_EQ(one_line(c.in), c.want) << c.in;

  EXPECT_EQ(first_words("a b c", 2), "a b");
  EXPECT_EQ(first_words("a b c", 0), "");
  EXPECT_EQ(first_words("a b c", 9), "a b c");
  EXPECT_EQ(first_words(" \u3000 ", 3), "");
  EXPECT_EQ(first_words("one\u2003two three", 2), "one two");

  EXPECT_EQ(word_count(""), 0u);
  EXPECT_EQ(word_count("a\u3000b"), 2u);
  EXPECT_EQ(word_count("a\u00A0b\u2003c"), 3u);
  EXPECT_EQ(word_count("  lone  "), 1u);

  // Both ends read alone give what a scan of every character gives, invalid bytes included (each
  // maximal invalid part is one U+FFFD, which is not white space).
  const std::pair<std::string, std::string> trims[] = {
      {"\u3000 a b\u00A0\n", "a b"},
      {" \t", ""},
      {"", ""},
      {"x", "x"},
      {"\u3000\u2003", ""},
      {"a\u3000\u2003", "a"},
      {"\u00e9\u3000", "\u00e9"},
      {"a \xE3\x80", "a \xE3\x80"},          // a cut-off U+3000 is not white space
      {"a\xE3\x80\x80\xE3\x80\x80\n", "a"},   // two U+3000 and a line feed
      {"\xE3\x80\x80\x80 ", "\x80"},          // U+3000, then a lone continuation byte
      {"\xF0\x9F\x98\x80\u3000", "\xF0\x9F\x98\x80"},
      {"\x80\u2003", "\x80"},
  };
  for (const auto& [in, want] : trims) EXPECT_EQ(trim_white_space(in), want) << in;
}

TEST(Text, ClipCountsScalarValues) {
  struct ClipCase {
    std::string in;
    std::size_t m;
    std::string want;
  };
  const ClipCase cases[] = {
      {"héllo", 5, "héllo"},
      {"héllo", 4, "hél\u2026"},
      {"abc", 0, "\u2026"},
      {"", 0, ""},
      {"abc", 1, "\u2026"},
      {"abc", 3, "abc"},
      {"😀😀😀", 2, "😀\u2026"},            // 4-byte characters count once each
      {"e\u0301e\u0301", 3, "e\u0301\u2026"},  // combining marks count on their own
  };
  for (const auto& c : cases) {
    const std::string got = clip_chars(c.in, c.m);
    EXPECT_EQ(got, c.want) << c.in << " / " << c.m;
    EXPECT_LE(char_count(got), std::max<std::size_t>(c.m, 1));
  }
  EXPECT_EQ(clip_chars("héllo", 4).size(), 7u);
}

TEST(Text, NormalizeWordsLowersEachCharacterOnItsOwn) {
  const Case cases[] = {
      {"  Hello, WORLD!! 42 ", "hello world 42"},
      {"Ünïcödé-Straße", "ünïcödé straße"},
      {"\u2014", ""},
      {"", ""},
      {"\u0130stanbul", "i\u0307stanbul"},   // İ takes its full mapping, dot kept
      {"ΟΔΟΣ", "οδοσ"},                      // a final capital sigma still gives σ, never ς
      {"Σ", "σ"},
      {"x²½ Ⅻ ٣", "x²½ ⅻ ٣"},               // No, Nl and Nd count as digits
      {"a_b\u00A0c", "a b c"},
      {"\xff\xfe ok", "ok"},                  // ill-formed bytes are separators
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_words(c.in), c.want) << c.in;
}

TEST(Text, TrigramsAndSimilarity) {
  EXPECT_EQ(trigram_set("Ab"), (TrigramSet{{U' ', U' ', U'a'}, {U' ', U'a', U'b'}, {U'a', U'b', U' '}}));
  EXPECT_EQ(trigram_set("!!"), (TrigramSet{{U' ', U' ', U' '}}));
  EXPECT_EQ(trigram_set("aaaa").size(), 4u);  // "  a", " aa", "aaa", "aa " — duplicates collapse

  struct SimCase {
    std::string a, b;
    double want;
  };
  const SimCase cases[] = {
      {"Fix the build", "fix THE build!", 1.0},
      {"a", "b", 0.0},
      {"", "x", 0.0},
      {"", "", 1.0},
      {"!!!", "...", 1.0},
      // "  ab " -> {"  a"," ab","ab "}, "  ac " -> {"  a"," ac","ac "}: 1 shared of 5.
      {"ab", "ac", 0.2},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(text_similarity(c.a, c.b), c.want) << c.a << " ~ " << c.b;
    EXPECT_DOUBLE_EQ(text_similarity(c.b, c.a), c.want) << c.b << " ~ " << c.a;
  }
}

// The size bound only skips pairs that cannot reach the threshold: the answers are those of the
// full count, also right at the edge.
TEST(Text, TextsSimilarAgreesWithTheFullCount) {
  const std::string base = "deploy the importer to staging";
  const std::vector<std::string> others = {base,           base + "!",       base + " now",  base + " now please",
                                           "Deploy the importer", "",      "!!!",           base + " x",
                                           "deploy the importer to staging and production", "other"};
  for (const std::string& a : others) {
    for (const std::string& b : others) {
      for (double t : {0.9, 0.5}) {
        EXPECT_EQ(texts_similar(similarity_text(a), similarity_text(b), t), text_similarity(a, b) >= t) << a << " ~ " << b;
      }
    }
  }
}

// A line alike in wording is filed once; one that reports another number is a new fact however
// alike the rest reads.
TEST(Text, RepeatsNeedTheSameNumbers) {
  const std::string long_label = "Proposed rule (needs your OK): ";
  struct Case {
    std::string first, second;
    bool repeat;
  } cases[] = {
      {long_label + "Keep the API timeout at 30 seconds", long_label + "Keep the API timeout at 90 seconds", false},
      {"Build 4512 failed on step 4 (2026-12-14 bot)", "Build 4513 failed on step 4 (2026-12-14 bot)", false},
      {"Rotate the keys every 30 days before the audit window", "Rotate the keys every 30 days before the audit window 2", false},
      {"Step 4 of 10", "Step 4 of 1 0", false},
      {"Build \u0664\u0665 failed", "Build \u0664\u0666 failed", false},  // Arabic-Indic digits are digits
      {long_label + "Keep the API timeout at 30 seconds", long_label + "keep the API TIMEOUT at 30 seconds!", true},
      {long_label + "Keep the API timeout at 30 seconds", long_label + "Keep the API timeout at 30 second", true},
      {"Rotate the keys every 30 days before the audit window opens", "Rotate the keys every 30 days before the audit window open", true},
      {"v2.4 ships", "V2-4 ships", true},  // the same runs, other separators
      {"Nothing numbered here", "nothing numbered here.", true},
      {"Keep the API timeout at 30 seconds", "A different note altogether", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repeats(similarity_text(c.first), c.second), c.repeat) << c.first << " ~ " << c.second;
    EXPECT_EQ(repeats(similarity_text(c.second), c.first), c.repeat) << c.second << " ~ " << c.first;
  }
}

TEST(Text, Slugify) {
  const Case cases[] = {
      {"Hello, World!", "hello-world"},
      {"  Ünïcode  Title ", "n-code-title"},
      {"Café", "caf"},
      {"---", "untitled"},
      {"", "untitled"},
      {"   ", "untitled"},
      {"日本語のタイトル", "untitled"},
      {"A & B / C", "a-b-c"},
      {"snake_case.and-dots", "snake-case-and-dots"},
      {"CON", "con-1"},
      {"com1", "com1-1"},
      {"Lpt9!", "lpt9-1"},
      {"aux.md", "aux-md"},  // the hyphen makes it an ordinary name
      {std::string(70, 'a'), std::string(60, 'a')},
      {std::string(59, 'a') + " b", std::string(59, 'a')},
      {std::string(30, 'a') + "  " + std::string(40, 'b'), std::string(30, 'a') + "-" + std::string(29, 'b')},
  };
  for (const auto& c : cases) {
    const std::string got = slugify(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_LE(got.size(), kSlugMaxBytes);
    EXPECT_NE(got.front(), '-');
    EXPECT_NE(got.back(), '-');
  }
}

TEST(Text, DeviceNames) {
  struct DevCase {
    std::string name;
    bool want;
  };
  const DevCase cases[] = {
      {"nul", true},       {"NUL.txt", true}, {"nul1", false},   {"com10", false},  {"conin$", true},
      {"CONOUT$", true},   {"", false},       {"con.md", true},  {"Con .txt", true}, {"lpt3", true},
      {" con", false},     {"COM0", true},    {"LPT0", true},    {"con\u00A0", true}, {"prn.a.b", true},
      {"console", false},  {"aux_", false},   {".con", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_device_name(c.name), c.want) << "'" << c.name << "'";
}

TEST(Text, Hashes) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(short_hash(""), "e3b0c44298fc1c14");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(short_hash("a\r\nb"), short_hash("a\nb"));
  EXPECT_NE(short_hash("a "), short_hash("a"));
}

TEST(Text, Utf8Decoding) {
  // Ill-formed input reads as U+FFFD per maximal invalid subpart: a truncated 3-byte sequence is one
  // replacement, a lone continuation byte another.
  const std::string s = "a\xE2\x82" "b\x80" "é";
  std::u32string cps;
  for_each_char(s, [&](char32_t cp, std::size_t, std::size_t) { cps.push_back(cp); });
  EXPECT_EQ(cps, (std::u32string{U'a', 0xFFFD, U'b', 0xFFFD, U'é'}));
  EXPECT_EQ(char_count(s), 5u);

  std::string out;
  for (char32_t cp : {U'a', U'é', U'€', U'😀', char32_t{0xD800}}) append_utf8(out, cp);
  EXPECT_EQ(out, "aé€😀\uFFFD");
}

}  // namespace
}  // namespace ulvane
