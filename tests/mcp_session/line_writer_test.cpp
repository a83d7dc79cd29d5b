#include "mcp_session/line_writer.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace ulvane {
namespace {

// Keeps each piece the stream hands on, as a file's buffer hands each piece to one system write.
class Pieces : public std::streambuf {
 public:
  std::vector<std::string> pieces;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pieces.emplace_back(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) pieces.emplace_back(1, traits_type::to_char_type(c));
    return c;
  }
};

TEST(LineWriter, EachLineGoesOutWithItsEndInOnePieceUntilClosed) {
  Pieces buf;
  std::ostream out(&buf);
  LineWriter w(out);
  const std::string long_line(5000, 'x');
  EXPECT_TRUE(w.write_line("{\"id\":1}"));
  EXPECT_TRUE(w.write_line(long_line));
  EXPECT_EQ(buf.pieces, (std::vector<std::string>{"{\"id\":1}\n", long_line + "\n"}));

  w.close();
  EXPECT_FALSE(w.write_line("late"));
  EXPECT_EQ(buf.pieces.size(), 2u);
}

}  // namespace
}  // namespace ulvane
