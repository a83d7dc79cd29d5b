/*
 * Checks a bounded one-to-many channel of ints from both ends: senders, which can be copied, and
 * receivers, which each keep their own place. Reads are compared as a variant of value, Lagged,
 * Closed or Empty, so a test can list what a receiver sees in order. The try_receive tests run on
 * one thread; the last test blocks in receive while another thread sends and then drops both
 * senders.
 */
#include "appkit/broadcast_channel.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace ulvane {
namespace {

using Sender = BroadcastSender<int>;
using Got = std::variant<int, Lagged, Closed, Empty>;

TEST(BroadcastChannel, SendsAndReceives) {
  struct Case {
    const char* name;
    int subscribers_before;  // receivers subscribed before the sends
    int sends;
    bool drop_sender;
    std::vector<Got> first_reads;  // what the first receiver reads, in order
  };
  // With 256 slots and 300 unread sends, 300 - 256 = 44 values are lost: the receiver first gets
  // Lagged{44}, then 44, the oldest value still held.
  const std::vector<Case> cases = {
      {"no receiver keeps nothing", 0, 3, false, {}},
      {"three read in order", 1, 3, false, {Got(0), Got(1), Got(2), Got(Empty{})}},
      {"300 unread lose the oldest 44", 1, 300, false, {Got(Lagged{44}), Got(44), Got(45)}},
      {"closed after what is held", 1, 2, true, {Got(0), Got(1), Got(Closed{}), Got(Closed{})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Sender> sender(Sender::open(256));
    std::vector<BroadcastReceiver<int>> receivers;
    for (int i = 0; i < c.subscribers_before; ++i) receivers.push_back(sender->subscribe());
    for (int i = 0; i < c.sends; ++i) {
      auto sent = sender->send(i);
      if (c.subscribers_before == 0) {
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), i);  // handed back
      } else {
        ASSERT_TRUE(sent);
        EXPECT_EQ(*sent, static_cast<std::size_t>(c.subscribers_before));
      }
    }
    if (c.drop_sender) sender.reset();
    // Refused sends leave nothing behind, so a receiver that joins after them starts Empty.
    if (receivers.empty()) {
      auto late = sender->subscribe();
      EXPECT_EQ(late.try_receive(), Got(Empty{}));
      continue;
    }
    for (const Got& want : c.first_reads) EXPECT_EQ(receivers[0].try_receive(), want);
  }
}

TEST(BroadcastChannel, LaggingReceiverGoesOnWithTheOldestHeldAndReadsTheRest) {
  Sender sender = Sender::open(256);
  auto rx = sender.subscribe();
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(sender.send(i));
  EXPECT_EQ(rx.try_receive(), Got(Lagged{44}));
  for (int i = 44; i < 300; ++i) ASSERT_EQ(rx.try_receive(), Got(i));
  EXPECT_EQ(rx.try_receive(), Got(Empty{}));
}

TEST(BroadcastChannel, LateSubscriberSeesOnlyLaterValuesAndEveryReceiverGetsACopy) {
  Sender sender = Sender::open(256);
  auto early = sender.subscribe();
  ASSERT_TRUE(sender.send(1));
  auto late = sender.subscribe();
  EXPECT_EQ(*sender.send(2), 2u);
  EXPECT_EQ(early.try_receive(), Got(1));
  EXPECT_EQ(early.try_receive(), Got(2));
  EXPECT_EQ(late.try_receive(), Got(2));
  EXPECT_EQ(late.try_receive(), Got(Empty{}));
  { auto gone = std::move(late); }
  // The moved-from receiver no longer counts, and the end of the moved-to one takes the count from
  // 2 to 1.
  EXPECT_EQ(sender.receiver_count(), 1u);
}

TEST(BroadcastChannel, ReceiveWaitsForASendOrTheLastSender) {
  std::optional<Sender> sender(Sender::open(4));
  auto rx = sender->subscribe();
  // A copy also keeps the channel open, so both senders must go before receive can return Closed.
  std::optional<Sender> second(*sender);
  std::thread producer([&] {
    // The pause gives the main thread time to block in receive; the expected results hold even if
    // it hasn't.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)second->send(7);
    second.reset();
    sender.reset();
  });
  EXPECT_EQ(rx.receive(), (BroadcastReceiver<int>::Received(7)));
  EXPECT_EQ(rx.receive(), (BroadcastReceiver<int>::Received(Closed{})));
  producer.join();
}

}  // namespace
}  // namespace ulvane
