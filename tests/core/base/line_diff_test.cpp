#include "core/base/line_diff.hpp"

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace ulvane {
namespace {

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(i) + "\n";
  return s;
}

TEST(LineDiff, UnifiedText) {
  const std::string head = "--- current\n+++ yours\n";
  const std::string ten = numbered(1, 10);
  struct Case {
    std::string current, yours, want;
  };
  const Case cases[] = {
      {"", "", ""},
      {ten, ten, ""},
      {"a\r\nb", "a\r\nb", ""},
      {ten, numbered(1, 4) + "five\n" + numbered(6, 10),
       head + "@@ -3,5 +3,5 @@\n 3\n 4\n-5\n+five\n 6\n 7\n"},
      {"a\n", "a\nb\n", head + "@@ -1 +1,2 @@\n a\n+b\n"},
      {"a", "b",
       head + "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n"},
      {"", "x\n", head + "@@ -0,0 +1 @@\n+x\n"},
      {"x\ny\n", "", head + "@@ -1,2 +0,0 @@\n-x\n-y\n"},
      {"a\nb", "a\nb\n", head + "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      {"a\r\nb\r\n", "a\nb\n", head + "@@ -1,2 +1,2 @@\n-a\r\n-b\r\n+a\n+b\n"},
      {"a\nb\nc\n", "x\ny\nz\n", head + "@@ -1,3 +1,3 @@\n-a\n-b\n-c\n+x\n+y\n+z\n"},
      {"k\na\nk\nb\nk\n", "k\nk\nk\n", head + "@@ -1,5 +1,3 @@\n k\n-a\n k\n-b\n k\n"},
      // Changes with five unchanged lines between them are two hunks; with four, one.
      {numbered(1, 12), "1\nTWO\n" + numbered(3, 7) + "EIGHT\n" + numbered(9, 12),
       head + "@@ -1,4 +1,4 @@\n 1\n-2\n+TWO\n 3\n 4\n@@ -6,5 +6,5 @@\n 6\n 7\n-8\n+EIGHT\n 9\n 10\n"},
      {numbered(1, 12), "1\nTWO\n" + numbered(3, 6) + "SEVEN\n" + numbered(8, 12),
       head + "@@ -1,9 +1,9 @@\n 1\n-2\n+TWO\n 3\n 4\n 5\n 6\n-7\n+SEVEN\n 8\n 9\n"},
      // Context stops at either end of the text; a last line without line end keeps its marker.
      {"a\nb\nc", "a\nb\nC",
       head + "@@ -1,3 +1,3 @@\n a\n b\n-c\n\\ No newline at end of file\n+C\n\\ No newline at end of file\n"},
      {"a\nb\nc", "A\nb\nc",
       head + "@@ -1,3 +1,3 @@\n-a\n+A\n b\n c\n\\ No newline at end of file\n"},
      {numbered(1, 6), numbered(1, 6) + "7\n", head + "@@ -5,2 +5,3 @@\n 5\n 6\n+7\n"},
      {numbered(1, 6), "0\n" + numbered(1, 6), head + "@@ -1,2 +1,3 @@\n+0\n 1\n 2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(line_diff(c.current, c.yours), c.want) << c.current << "|" << c.yours;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t nl = s.find('\n', pos);
    std::size_t end = nl == std::string::npos ? s.size() : nl + 1;
    out.push_back(s.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// Applies a diff to `current`; checks that the hunk headers agree with their lines on the way.
std::string apply(const std::string& current, const std::string& diff, std::size_t& changed) {
  std::vector<std::string> old_lines = lines_of(current);
  std::vector<std::string> d = lines_of(diff);
  std::string out;
  std::size_t at = 0;  // next old line to copy
  changed = 0;
  for (std::size_t k = 2; k < d.size();) {
    unsigned os = 0, oc = 1, ns = 0, nc = 1;
    const std::string& h = d[k];
    if (std::sscanf(h.c_str(), "@@ -%u,%u +%u,%u @@", &os, &oc, &ns, &nc) != 4) {
      oc = nc = 1;
      if (std::sscanf(h.c_str(), "@@ -%u,%u +%u @@", &os, &oc, &ns) == 3) {
      } else if (std::sscanf(h.c_str(), "@@ -%u +%u,%u @@", &os, &ns, &nc) == 3) {
      } else {
        EXPECT_EQ(std::sscanf(h.c_str(), "@@ -%u +%u @@", &os, &ns), 2) << h;
      }
    }
    std::size_t first = oc == 0 ? os : os - 1;
    for (; at < first; ++at) out += old_lines.at(at);
    unsigned seen_old = 0, seen_new = 0;
    for (++k; k < d.size() && d[k][0] != '@'; ++k) {
      const char tag = d[k][0];
      std::string text = d[k].substr(1);
      if (k + 1 < d.size() && d[k + 1] == "\\ No newline at end of file\n") {
        text.pop_back();
        ++k;
      }
      if (tag != '+') {
        EXPECT_EQ(old_lines.at(at), text);
        ++at, ++seen_old;
      }
      if (tag != '-') out += text, ++seen_new;
      changed += tag != ' ';
    }
    EXPECT_EQ(seen_old, oc) << h;
    EXPECT_EQ(seen_new, nc) << h;
  }
  for (; at < old_lines.size(); ++at) out += old_lines[at];
  return out;
}

std::size_t lcs(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
    }
  }
  return t[0][0];
}

// Every diff must turn the current text into yours, and be a shortest one.
TEST(LineDiff, RandomTextsRoundTripWithShortestEdit) {
  std::mt19937 rng(12345);
  auto random_text = [&](int max_lines) {
    std::string s;
    int n = static_cast<int>(rng() % static_cast<unsigned>(max_lines + 1));
    for (int i = 0; i < n; ++i) s += "abcd"[rng() % 4] + std::string(rng() % 8 == 0 ? "\r\n" : "\n");
    if (!s.empty() && rng() % 3 == 0) s.pop_back();
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string a = random_text(round < 2000 ? 12 : 60);
    std::string b = rng() % 4 == 0 ? a : random_text(round < 2000 ? 12 : 60);
    std::string diff = line_diff(a, b);
    if (a == b) {
      EXPECT_EQ(diff, "");
      continue;
    }
    std::size_t changed = 0;
    ASSERT_EQ(apply(a, diff, changed), b) << a << "|" << b << "\n" << diff;
    auto la = lines_of(a), lb = lines_of(b);
    ASSERT_EQ(changed, la.size() + lb.size() - 2 * lcs(la, lb)) << a << "|" << b << "\n" << diff;
  }
}

}  // namespace
// A bounded search still gives a script that turns a into b: what it keeps is common to both.
TEST(LineDiff, BoundedSearchStaysAValidScript) {
  std::mt19937 rng(777);
  auto random_lines = [&](int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(std::string(1, "abcd"[rng() % 4]) + "\n");
    return out;
  };
  for (std::size_t budget : {std::size_t{0}, std::size_t{5}, std::size_t{60}}) {
    for (int round = 0; round < 300; ++round) {
      const std::vector<std::string> a = random_lines(rng() % 40), b = random_lines(rng() % 40);
      const std::vector<std::string_view> va(a.begin(), a.end()), vb(b.begin(), b.end());
      const LineEdits e = line_edits(va, vb, budget);
      std::vector<std::string_view> kept_a, kept_b;
      for (std::size_t i = 0; i < a.size(); ++i) if (!e.removed[i]) kept_a.push_back(a[i]);
      for (std::size_t j = 0; j < b.size(); ++j) if (!e.added[j]) kept_b.push_back(b[j]);
      ASSERT_EQ(kept_a, kept_b) << budget;
    }
  }
  // With no search left, the common ends are still kept and the middle is replaced whole.
  const std::vector<std::string_view> a = {"x\n", "a\n", "b\n", "c\n", "y\n"}, b = {"x\n", "b\n", "z\n"};
  const LineEdits e = line_edits(a, b, 0);
  EXPECT_EQ(e.removed, (std::vector<char>{0, 1, 1, 1, 1}));
  EXPECT_EQ(e.added, (std::vector<char>{0, 1, 1}));
  EXPECT_EQ(line_edits(a, b).removed, (std::vector<char>{0, 1, 0, 1, 1}));
}

// Two large unrelated texts (the search would take minutes) give a diff that still applies.
TEST(LineDiff, LargeUnrelatedTextsAreBounded) {
  std::string a, b;
  for (int i = 0; i < 60000; ++i) {
    a += "old " + std::to_string(i) + "\n";
    b += "new " + std::to_string(i) + (i % 7 == 0 ? " old" : "") + "\n";
    if (i % 500 == 0) a += "shared\n", b += "shared\n";
  }
  std::size_t changed = 0;
  EXPECT_EQ(apply(a, line_diff(a, b), changed), b);
}

}  // namespace ulvane
