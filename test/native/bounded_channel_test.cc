/*
 * Drives a channel from a single thread, playing both sender and receiver, and counts its
 * wake-ups. A send refused as full arms one call of the room callback, and a receive that finds
 * nothing arms one call of the ready callback. The tests follow these through draining, finishing
 * and closing, then check how a shared budget changes the byte limit of a channel.
 */
#include "runtime/bounded_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ombrix::runtime {
namespace {

// The callbacks hold a reference to this, so it must be declared before the channel and outlive
// it.
struct Counters {
  int ready = 0;
  int room = 0;
};

using Channel = BoundedChannel<int, std::string>;

Channel make(Counters& c, size_t items, size_t bytes) {
  return Channel(
      ChannelLimits{items, bytes}, [&c] { ++c.ready; }, [&c] { ++c.room; });
}

TEST(BoundedChannel, BoundedInItemsAndInBytesWhicheverComesFirst) {
  struct Case {
    size_t items, bytes, weight;
    int accepted;
  };
  // The first case stops at 3 items with 30 bytes. The second stops at 90 bytes, as a fourth item
  // would make 120. In the third, a single item above the byte limit still enters an empty
  // channel, which otherwise could never pass it on.
  for (Case k : {Case{3, 1000, 10, 3}, Case{10, 100, 30, 3}, Case{10, 100, 500, 1}}) {
    Counters c;
    Channel ch = make(c, k.items, k.bytes);
    int sent = 0;
    for (int i = 0; i < 20; ++i) {
      int item = i;
      if (ch.send(item, k.weight) != Channel::SendResult::Sent) {
        EXPECT_EQ(item, i);  // a refused item stays with the sender
        break;
      }
      ++sent;
    }
    EXPECT_EQ(sent, k.accepted) << k.items << " items, " << k.bytes << " bytes of " << k.weight;
  }
}

TEST(BoundedChannel, OneReceiveTakesEverythingAndWakesAFullSenderOnce) {
  Counters c;
  Channel ch = make(c, 2, 1000);
  int a = 1, b = 2, extra = 3;
  ch.send(a, 1);
  ch.send(b, 1);
  EXPECT_EQ(ch.send(extra, 1), Channel::SendResult::Full);
  auto drained = ch.receive_all();
  EXPECT_EQ(drained.items, (std::vector<int>{1, 2}));
  EXPECT_FALSE(drained.end);
  // The refused send armed this call.
  EXPECT_EQ(c.room, 1);
  EXPECT_EQ(ch.send(extra, 1), Channel::SendResult::Sent);
  ch.receive_all();
  EXPECT_EQ(c.room, 1);   // no Full send since
  EXPECT_EQ(c.ready, 0);  // the receiver never found it empty
}

TEST(BoundedChannel, EmptyReceiveArmsOneWakeUpForTheNextItemOrTheEnd) {
  Counters c;
  Channel ch = make(c, 4, 100);
  EXPECT_TRUE(ch.receive_all().empty());
  int a = 7, b = 8;
  ch.send(a, 1);
  ch.send(b, 1);
  // The first send used up the wake-up armed by the empty receive, so the second stays silent.
  EXPECT_EQ(c.ready, 1);
  EXPECT_EQ(ch.receive_all().items, (std::vector<int>{7, 8}));
  // Arms the wake-up again, this time for the end.
  EXPECT_TRUE(ch.receive_all().empty());
  ch.finish("done");
  EXPECT_EQ(c.ready, 2);
  EXPECT_EQ(ch.receive_all().end, "done");
}

TEST(BoundedChannel, TheEndComesWithTheLastItemsAndOnlyOnce) {
  Counters c;
  Channel ch = make(c, 4, 100);
  int a = 1;
  ch.send(a, 1);
  ch.finish("failed");
  // The first end stands; a later one changes nothing.
  ch.finish("ignored");
  auto drained = ch.receive_all();
  EXPECT_EQ(drained.items, (std::vector<int>{1}));
  EXPECT_EQ(drained.end, "failed");
  int late = 2;
  EXPECT_EQ(ch.send(late, 1), Channel::SendResult::Closed);
}

TEST(BoundedChannel, CloseDropsItemsFailsSendsAndWakesAWaitingSender) {
  Counters c;
  Channel ch = make(c, 1, 100);
  int a = 1, b = 2;
  ch.send(a, 1);
  EXPECT_EQ(ch.send(b, 1), Channel::SendResult::Full);
  ch.close();
  // The sender refused above is woken so that it can learn of the close.
  EXPECT_EQ(c.room, 1);
  EXPECT_EQ(ch.size(), 0u);
  EXPECT_EQ(ch.send(b, 1), Channel::SendResult::Closed);
  ch.finish("end");
  EXPECT_EQ(c.ready, 0);
}

TEST(BoundedChannel, AChannelWithAShareHoldsItsPartOfTheBudgetAsOthersOpenAndClose) {
  // A total of 1000 bytes, with no part below 200.
  auto budget = std::make_shared<SharedBudget>(1000, 200);
  Counters c;
  auto channel_with = [&](std::shared_ptr<const SharedBudget::Part> part) {
    return Channel(
        ChannelLimits{100, 800, std::move(part)}, [&c] { ++c.ready; }, [&c] { ++c.room; });
  };
  // Measures the current limit in units of 100 bytes, then empties the channel so that the next
  // measurement starts from zero.
  auto accepted = [](Channel& ch) {
    int sent = 0;
    for (int i = 0; i < 100; ++i) {
      int item = i;
      if (ch.send(item, 100) != Channel::SendResult::Sent) break;
      ++sent;
    }
    ch.receive_all();
    return sent;
  };
  Channel ch = channel_with(SharedBudget::join(budget));
  EXPECT_EQ(accepted(ch), 8);  // alone: its own cap, below the total
  std::vector<std::shared_ptr<const SharedBudget::Part>> others{SharedBudget::join(budget)};
  // Two parts of 1000 give 500 bytes each, below the channel's own 800.
  EXPECT_EQ(accepted(ch), 5);  // half of the total
  for (int i = 0; i < 8; ++i) others.push_back(SharedBudget::join(budget));
  // Ten parts would get 100 bytes each; the floor raises that to 200, room for two items.
  EXPECT_EQ(accepted(ch), 2);  // never below the floor
  // Dropping the pointers gives the nine other parts back.
  others.clear();
  EXPECT_EQ(accepted(ch), 8);
  EXPECT_EQ(budget->open(), 1u);
}

}  // namespace
}  // namespace ombrix::runtime
