#include "platform/background_close.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

namespace ulvane::platform {
namespace {

// The far end of a pipe sees end of file once every descriptor of the near end is closed.
bool closed_within(int read_end, int ms) {
  pollfd p{read_end, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return false;
  char c;
  return ::read(read_end, &c, 1) == 0;
}

TEST(BackgroundClose, ClosesWhatItIsHandedAndNothingElse) {
  int first[2], second[2];
  ASSERT_EQ(::pipe(first), 0);
  ASSERT_EQ(::pipe(second), 0);
  OwnedFd first_read(first[0]), second_read(second[0]);
  OwnedFd kept(second[1]);

  close_in_background(OwnedFd(first[1]));
  close_in_background(OwnedFd());  // nothing to close
  EXPECT_TRUE(closed_within(first_read.get(), 5000));

  // A descriptor not handed over stays open, and so does its pipe.
  pollfd p{second_read.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 50), 0);
  ASSERT_EQ(::write(kept.get(), "x", 1), 1);

  close_in_background(std::move(kept));
  EXPECT_FALSE(kept.valid());
  char c;
  ASSERT_EQ(::read(second_read.get(), &c, 1), 1);
  EXPECT_TRUE(closed_within(second_read.get(), 5000));
}

}  // namespace
}  // namespace ulvane::platform
