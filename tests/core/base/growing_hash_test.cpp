// The kept digest states give short_hash's answers whatever the next text is: grown, cut, changed
// before its end, of another file, or after the file's state was dropped for room.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base/growing_hash.hpp"
#include "core/base/text.hpp"

namespace ulvane {
namespace {

TEST(GrowingTextHash, AnswersWhatShortHashAnswers) {
  const std::string a(200, 'a');
  const std::string log = "# Log\n" + a;
  // (file, text), in the order hashed, through one hasher that keeps 2 files and 600 bytes.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"log", log},
      {"log", log + "- one\n"},             // grown
      {"log", log + "- one\n- two\n"},      // grown again
      {"log", log},                         // cut back
      {"log", "# Lag\n" + a + "- one\n"},   // changed before its end, longer
      {"other", log + "- one\n"},           // another file with the same text
      {"log", "# Lag\n" + a + "- one\nx"},  // grown from its kept state
      {"third", std::string(300, 'c')},     // a third file drops the oldest state
      {"other", log + "- one\n- two\n"},
      {"big", std::string(700, 'b')},       // larger than the budget: not kept
      {"big", std::string(701, 'b')},
      {"log", ""},
      {"log", "x"},
  };
  GrowingTextHash hashes(2, 600);
  for (const auto& [file, text] : steps) {
    EXPECT_EQ(hashes.short_hash(file, text), short_hash(text)) << file << " " << text.size();
  }
}

}  // namespace
}  // namespace ulvane
