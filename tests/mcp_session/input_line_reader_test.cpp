/*
 * Checks that input is cut into lines without their line ends, that a line over the cap is
 * reported instead of returned, and that reading goes on after it.
 */
#include "mcp_session/input_line_reader.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace ulvane {
namespace {

std::vector<InputLine> read_all(const std::string& text, size_t cap) {
  std::istringstream in(text);
  InputLineReader reader(in, cap);
  std::vector<InputLine> lines;
  while (auto l = reader.next()) lines.push_back(*l);
  return lines;
}

TEST(InputLineReader, SplitsAtLineEndsAndSkipsOverlongLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // "<long>" for a refused line
  };
  const std::string big(70000, 'b');  // spans several reads
  // The cap is 6 bytes: "123456" just fits and "1234567" is refused. A last line without a line
  // end still counts, but a final line end adds no empty line.
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\n\nlast", {"a", "", "last"}},
      {"12345\n123456\n1234567\nok", {"12345", "123456", "<long>", "ok"}},
      {"1234567", {"<long>"}},
      {big + "\n" + "after\n", {"<long>", "after"}},
      {big, {"<long>"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const InputLine& l : read_all(c.text, 6)) got.push_back(l.too_long ? "<long>" : l.text);
    EXPECT_EQ(got, c.lines) << c.text.substr(0, 40);
  }
  const std::string many = [&] {
    std::string s;
    for (int i = 0; i < 3; ++i) s += big + "\n";
    return s;
  }();
  // The cap of 1048576 bytes is above 70000, so these lines must come back whole.
  const auto lines = read_all(many, 1u << 20);
  ASSERT_EQ(lines.size(), 3u);
  for (const InputLine& l : lines) EXPECT_EQ(l.text, big);
}

}  // namespace
}  // namespace ulvane
