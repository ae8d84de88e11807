#include "runtime/bounded_channel.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix::runtime {
namespace {

struct Counters {
  int ready = 0;
  int room = 0;
};

using Channel = BoundedChannel<int, std::string>;

Channel make(Counters& c, size_t capacity) {
  return Channel(capacity, [&c] { ++c.ready; }, [&c] { ++c.room; });
}

TEST(BoundedChannel, FullSendKeepsTheItemAndWakesTheSenderAtHalfCapacity) {
  Counters c;
  Channel ch = make(c, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ch.send(i), Channel::SendResult::Sent);
  int extra = 9;
  EXPECT_EQ(ch.send(extra), Channel::SendResult::Full);
  EXPECT_EQ(extra, 9);
  EXPECT_EQ(std::get<int>(ch.receive()), 0);
  EXPECT_EQ(c.room, 0);  // three left: not yet
  EXPECT_EQ(std::get<int>(ch.receive()), 1);
  EXPECT_EQ(c.room, 1);  // two left: half
  EXPECT_EQ(std::get<int>(ch.receive()), 2);
  EXPECT_EQ(c.room, 1);  // one wake-up per Full send
  EXPECT_EQ(c.ready, 0);  // the receiver never found it empty
}

TEST(BoundedChannel, EmptyReceiveArmsOneWakeUpForTheNextItemOrTheEnd) {
  Counters c;
  Channel ch = make(c, 4);
  EXPECT_TRUE(std::holds_alternative<Channel::Empty>(ch.receive()));
  int a = 7, b = 8;
  ch.send(a);
  ch.send(b);
  EXPECT_EQ(c.ready, 1);
  EXPECT_EQ(std::get<int>(ch.receive()), 7);
  EXPECT_EQ(std::get<int>(ch.receive()), 8);
  EXPECT_TRUE(std::holds_alternative<Channel::Empty>(ch.receive()));
  ch.finish("done");
  EXPECT_EQ(c.ready, 2);
  EXPECT_EQ(std::get<std::string>(ch.receive()), "done");
}

TEST(BoundedChannel, TheEndComesAfterEveryQueuedItemAndOnlyOnce) {
  Counters c;
  Channel ch = make(c, 4);
  int a = 1;
  ch.send(a);
  ch.finish("failed");
  ch.finish("ignored");
  EXPECT_EQ(std::get<int>(ch.receive()), 1);
  EXPECT_EQ(std::get<std::string>(ch.receive()), "failed");
  int late = 2;
  EXPECT_EQ(ch.send(late), Channel::SendResult::Closed);
}

TEST(BoundedChannel, CloseDropsItemsFailsSendsAndWakesAWaitingSender) {
  Counters c;
  Channel ch = make(c, 1);
  int a = 1, b = 2;
  ch.send(a);
  EXPECT_EQ(ch.send(b), Channel::SendResult::Full);
  ch.close();
  EXPECT_EQ(c.room, 1);
  EXPECT_EQ(ch.size(), 0u);
  EXPECT_EQ(ch.send(b), Channel::SendResult::Closed);
  ch.finish("end");
  EXPECT_EQ(c.ready, 0);
}

}  // namespace
}  // namespace ombrix::runtime
