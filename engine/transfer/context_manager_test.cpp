/*
 * Checks which contexts a cancel reaches, which it leaves alone, and what remains in the manager
 * afterwards. Each test builds its own manager and watches the contexts through Done(). The
 * boolean results tell whether entries were found and removed, so repeating a cancel is expected
 * to give false.
 */
#include "engine/transfer/context_manager.h"

#include <gtest/gtest.h>

namespace vusk::transfer {
namespace {

// Both calls with k1 must share one context, which shows when a single cancel ends a1 and a2
// together.
TEST(ContextManagerTest, TransferContextsPerIdAndKey) {
  auto m = NewContextManager(base::Background());
  auto a1 = m->GetOrCreateTransferContext("t", "k1");
  auto a2 = m->GetOrCreateTransferContext("t", "k1");
  auto b = m->GetOrCreateTransferContext("t", "k2");

  EXPECT_TRUE(m->CancelTransferContext("t", "k1"));
  EXPECT_TRUE(a1.Done());
  EXPECT_TRUE(a2.Done()) << "the same id and key give the same context";
  EXPECT_FALSE(b.Done()) << "another key has a context of its own";
  // The first cancel removed the entry, so there is nothing left under k1.
  EXPECT_FALSE(m->CancelTransferContext("t", "k1"));

  auto again = m->GetOrCreateTransferContext("t", "k1");
  EXPECT_FALSE(again.Done()) << "a removed context is made anew";
}

TEST(ContextManagerTest, ItemContextsNeedTheirTransferContext) {
  auto m = NewContextManager(base::Background());
  auto [none, err] = m->CreateTransferItemContext("t", "k", "i");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "root transfer context not found");

  // The returned context can be dropped here, because the manager's own entry keeps it.
  m->GetOrCreateTransferContext("t", "k");
  auto [item, err1] = m->CreateTransferItemContext("t", "k", "i");
  ASSERT_EQ(err1, nullptr);
  auto [dup, err2] = m->CreateTransferItemContext("t", "k", "i");
  ASSERT_NE(err2, nullptr);
  EXPECT_EQ(err2->Message(), "item i ctx already exists");

  EXPECT_TRUE(m->CancelTransferContext("t", "k"));
  EXPECT_TRUE(item.Done()) << "an item context ends with its transfer context";
  auto [after, err3] = m->CreateTransferItemContext("t", "k", "i");
  ASSERT_NE(err3, nullptr);
  EXPECT_EQ(err3->Message(), "root transfer context not found");

  // The same key and item id are used again on purpose: the cancel must have cleared the item
  // entries too, or the item would be refused as a duplicate.
  m->GetOrCreateTransferContext("t", "k");
  auto [fresh, err4] = m->CreateTransferItemContext("t", "k", "i");
  EXPECT_EQ(err4, nullptr);
  EXPECT_FALSE(fresh.Done());
}

// Item i exists under k1 and k2 and item j under k1 only, so one cancel of i has to reach two
// branches and spare a neighbour in one of them.
TEST(ContextManagerTest, CancelItemUnderEveryKey) {
  auto m = NewContextManager(base::Background());
  auto t1 = m->GetOrCreateTransferContext("t", "k1");
  auto t2 = m->GetOrCreateTransferContext("t", "k2");
  auto [i1, e1] = m->CreateTransferItemContext("t", "k1", "i");
  auto [i2, e2] = m->CreateTransferItemContext("t", "k2", "i");
  auto [other, e3] = m->CreateTransferItemContext("t", "k1", "j");
  ASSERT_EQ(e1, nullptr);
  ASSERT_EQ(e2, nullptr);
  ASSERT_EQ(e3, nullptr);

  EXPECT_FALSE(m->CancelTransferItemContext("t", "unknown"));
  EXPECT_FALSE(other.Done());
  EXPECT_FALSE(m->CancelTransferItemContext("nobody", "i"));

  EXPECT_TRUE(m->CancelTransferItemContext("t", "i"));
  EXPECT_TRUE(i1.Done());
  EXPECT_TRUE(i2.Done());
  EXPECT_FALSE(other.Done());
  // Cancelling goes downwards only: the parents of the cancelled items stay live.
  EXPECT_FALSE(t1.Done());
  EXPECT_FALSE(t2.Done());
  EXPECT_FALSE(m->CancelTransferItemContext("t", "i")) << "nothing left to cancel";

  // The item can get a context again under a live key.
  auto [again, e4] = m->CreateTransferItemContext("t", "k1", "i");
  EXPECT_EQ(e4, nullptr);
  EXPECT_FALSE(again.Done());
}

TEST(ContextManagerTest, CancelAllTransferContexts) {
  auto m = NewContextManager(base::Background());
  EXPECT_FALSE(m->CancelAllTransferContexts("t"));

  auto t1 = m->GetOrCreateTransferContext("t", "k1");
  auto t2 = m->GetOrCreateTransferContext("t", "k2");
  // Uses the key k1 as well, to show that the cancel goes by transfer id and not by key.
  auto u = m->GetOrCreateTransferContext("u", "k1");
  auto [item, err] = m->CreateTransferItemContext("t", "k2", "i");
  ASSERT_EQ(err, nullptr);

  EXPECT_TRUE(m->CancelAllTransferContexts("t"));
  EXPECT_TRUE(t1.Done());
  EXPECT_TRUE(t2.Done());
  EXPECT_TRUE(item.Done());
  EXPECT_FALSE(u.Done());
  EXPECT_FALSE(m->CancelAllTransferContexts("t"));
  EXPECT_FALSE(m->CancelTransferItemContext("t", "i")) << "the item entries went with the transfer";
}

// A stop reaches the start that was asked for before it, whichever of the two comes first to
// the manager; a start asked for after it runs.
TEST(ContextManagerTest, AStopHoldsForEveryStartAskedForBeforeIt) {
  auto m = NewContextManager(base::Background());
  // Zero, as this transfer has not been stopped yet.
  const uint64_t before = m->Stops("t");
  auto running = m->StartTransferContext("t", "running", before);
  EXPECT_FALSE(running.Done());
  m->StopTransfer("t");
  EXPECT_TRUE(running.Done());
  // The count is now 1 while this start saw 0, so its context is cancelled as soon as it is made.
  EXPECT_TRUE(m->StartTransferContext("t", "late", before).Done()) << "a start that the stop overtook";
  // Takes the count after the stop, so both sides are 1 and the context stays live.
  EXPECT_FALSE(m->StartTransferContext("t", "after", m->Stops("t")).Done());
  EXPECT_FALSE(m->StartTransferContext("u", "other", 0).Done()) << "stops are counted per transfer";
  // The transfer's own ending is no stop: a start asked for before it still runs.
  const uint64_t now = m->Stops("t");
  // Removes the contexts but leaves the count at 1, which still equals now in the next line.
  EXPECT_TRUE(m->CancelAllTransferContexts("t"));
  EXPECT_FALSE(m->StartTransferContext("t", "resumed", now).Done());
}

// A cancel from above does not pass through the manager's methods, so its maps keep the ended
// contexts until they are removed by name.
TEST(ContextManagerTest, RootCancelEndsEverythingAndKeepsEntries) {
  auto [root, cancel] = base::WithCancel(base::Background());
  auto m = NewContextManager(root);
  auto t = m->GetOrCreateTransferContext("t", "k");
  auto [item, err] = m->CreateTransferItemContext("t", "k", "i");
  ASSERT_EQ(err, nullptr);

  cancel();
  EXPECT_TRUE(t.Done());
  EXPECT_TRUE(item.Done());
  EXPECT_TRUE(m->GetOrCreateTransferContext("t", "k").Done()) << "the cancelled entry is still there";
  auto [dup, err2] = m->CreateTransferItemContext("t", "k", "i");
  // Refused because the entry still exists, even though its context has ended.
  EXPECT_NE(err2, nullptr);
  // True although the context had already ended: the result speaks of the entry, not of a change
  // in the context.
  EXPECT_TRUE(m->CancelTransferItemContext("t", "i"));
  EXPECT_TRUE(m->CancelTransferContext("t", "k"));
  // A new context is a child of the manager's root, which ended along with the outer one.
  EXPECT_TRUE(m->GetOrCreateTransferContext("t", "new").Done()) << "new contexts start cancelled";
}

}  // namespace
}  // namespace vusk::transfer
