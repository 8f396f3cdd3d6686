/*
 * Checks the heap order both through Queue, which the tests fill, reconfigure and drain, and
 * directly on PriorityQueue. Entry rows become JobMetadata through Meta, and Drain turns the pop
 * order back into labels to compare. Later tests reach the underlying heap through Heap() to check
 * slots and indexes, and a seeded random run tests the heap rule after every operation.
 */
#include "net/work/priority_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "net/work/queue.h"

namespace vusk::work {
namespace {

struct Entry {
  Entry(std::string l, int32_t r = -1, int32_t p = 0, std::optional<int64_t> s = std::nullopt)
      : label(std::move(l)), rank(r), priority(p), start(s) {}
  std::string label;
  int32_t rank;
  int32_t priority;
  std::optional<int64_t> start;
};

JobMetadata Meta(const Entry& e) {
  JobMetadata md;
  // The label travels in TransferID because QueueJob gives each job a new ID, so the ID could not
  // be predicted in an expected list.
  md.TransferID = e.label;
  md.FIFORank = e.rank;
  md.Priority = e.priority;
  // Without a start the chunk stays unset, which switches off the chunk tie-break in Less.
  if (e.start) md.Chunk = Chunk{*e.start, *e.start + 99};
  return md;
}

std::vector<std::string> Drain(Queue& q) {
  std::vector<std::string> out;
  while (auto item = q.PopJob()) {
    // Pop resets the index, so a popped entry no longer claims a slot in the heap.
    EXPECT_EQ(item->index, -1);
    out.push_back(item->metadata.TransferID);
  }
  return out;
}

TEST(Queue, OrderingTable) {
  struct Case {
    const char* name;
    bool fifo;
    uint64_t window;
    std::vector<Entry> entries;
    std::vector<std::string> want;
  };
  // In the first case ranks 0 and 1 are inside the window, and the rest follow in signed order:
  // -1, 2, 5. With window 100 rank 5 is inside too, but -1 read as unsigned is huge, so it still
  // comes last.
  const std::vector<Case> cases = {
      {"fifo window 2",
       true,
       2,
       {{"5", 5}, {"-1", -1}, {"1", 1}, {"2", 2}, {"0", 0}},
       {"0", "1", "-1", "2", "5"}},
      {"fifo window 0: signed order",
       true,
       0,
       {{"5", 5}, {"-1", -1}, {"1", 1}, {"2", 2}, {"0", 0}},
       {"-1", "0", "1", "2", "5"}},
      {"fifo window above every rank",
       true,
       100,
       {{"5", 5}, {"-1", -1}, {"1", 1}, {"0", 0}},
       {"0", "1", "5", "-1"}},
      {"priority", false, 0, {{"10", -1, 10}, {"700", -1, 700}, {"-3", -1, -3}}, {"700", "10", "-3"}},
      {"priority ignores rank", false, 5, {{"a", 0, 1}, {"b", 4, 9}}, {"b", "a"}},
      {"equal priority: lower chunk start", false, 0, {{"512", -1, 1, 512}, {"0", -1, 1, 0}}, {"0", "512"}},
      {"equal rank: lower chunk start", true, 2, {{"512", 1, 0, 512}, {"0", 1, 0, 0}}, {"0", "512"}},
      {"negative chunk starts compare signed", false, 0, {{"5", -1, 1, 5}, {"-5", -1, 1, -5}}, {"-5", "5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Queue q(c.fifo, c.window);
    for (const auto& e : c.entries) q.QueueJob(nullptr, Meta(e));
    EXPECT_EQ(q.Size(), static_cast<int64_t>(c.entries.size()));
    EXPECT_EQ(Drain(q), c.want);
    EXPECT_EQ(q.Size(), 0);
  }
}

TEST(Queue, ChunklessEntryTiesWithItsPriority) {
  PriorityQueue pq(false, 0);
  // Push does no sifting, so the three entries stay in slots 0, 1 and 2 and Less can be asked
  // about them by position.
  pq.Push(std::make_unique<Item>(Item{-1, nullptr, Meta({"none", -1, 1})}));
  pq.Push(std::make_unique<Item>(Item{-1, nullptr, Meta({"0", -1, 1, 0})}));
  pq.Push(std::make_unique<Item>(Item{-1, nullptr, Meta({"hi", -1, 2, 0})}));
  // False in both directions means a tie: one side has no chunk, so starts are not compared.
  EXPECT_FALSE(pq.Less(0, 1));
  EXPECT_FALSE(pq.Less(1, 0));
  EXPECT_TRUE(pq.Less(2, 0));
  pq.Push(nullptr);  // ignored
  EXPECT_EQ(pq.Len(), 3u);
}

TEST(Queue, IdsAreFreshOnQueueAndKeptOnRequeue) {
  Queue q(false, 0);
  JobMetadata md;
  md.ID = "given";
  JobID a = q.QueueJob(nullptr, md);
  JobID b = q.QueueJob(nullptr, md);
  EXPECT_NE(a, "given");
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');  // version 4
  // The two top bits of this UUID digit are fixed at 10, which leaves only 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  q.RequeueJob(nullptr, md);
  std::vector<JobID> ids;
  while (auto item = q.PopJob()) ids.push_back(item->metadata.ID);
  // Three entries were queued from the same metadata, but only the requeued one keeps the given
  // ID.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "given"), 1);
}

TEST(Queue, SettingsReorderQueuedEntries) {
  Queue q(false, 2);
  q.QueueJob(nullptr, Meta({"r3 p9", 3, 9}));
  q.QueueJob(nullptr, Meta({"r1 p1", 1, 1}));
  q.QueueJob(nullptr, Meta({"r0 p5", 0, 5}));
  ASSERT_EQ(q.PeakJob()->TransferID, "r3 p9");

  // Ranks 0 and 1 fall inside window 2 and rank 3 does not, so the lowest rank replaces priority 9
  // at the top.
  q.SetFIFOModeEnabled(true);
  EXPECT_EQ(q.PeakJob()->TransferID, "r0 p5");
  // A window that leaves rank 0 and 1 outside, rank 3 too: signed order stays.
  q.SetFIFOModeConcurrentRanks(0);
  EXPECT_EQ(q.PeakJob()->TransferID, "r0 p5");
  q.SetFIFOModeConcurrentRanks(0);  // same window: nothing to do
  EXPECT_EQ(q.FIFOModeConcurrentRanks(), 0u);
  EXPECT_EQ(q.Heap().FIFOModeConcurrentRanks, 0u);

  q.Clear();
  EXPECT_EQ(q.Size(), 0);
  EXPECT_FALSE(q.PopJob());
  EXPECT_EQ(q.PeakJob(), nullptr);
  // Clearing drops the entries but keeps the mode and window, in the queue and in its heap alike.
  EXPECT_TRUE(q.FIFOModeEnabled());
  EXPECT_TRUE(q.Heap().FIFOModeEnabled);
  EXPECT_EQ(q.Heap().FIFOModeConcurrentRanks, 0u);
}

TEST(Queue, WindowChangeReorders) {
  // Window 1 admits rank 0 alone, so neither entry starts inside.
  Queue q(true, 1);
  q.QueueJob(nullptr, Meta({"-1", -1}));
  q.QueueJob(nullptr, Meta({"1", 1}));
  EXPECT_EQ(q.PeakJob()->TransferID, "-1");  // both outside: signed order
  q.SetFIFOModeConcurrentRanks(2);
  EXPECT_EQ(q.PeakJob()->TransferID, "1");  // rank 1 is now inside
}

TEST(Queue, CancelAndUpdates) {
  Queue q(false, 0);
  JobID a = q.QueueJob(nullptr, Meta({"a", -1, 3}));
  JobID b = q.QueueJob(nullptr, Meta({"b", -1, 2}));
  JobID c = q.QueueJob(nullptr, Meta({"c", -1, 1}));
  PriorityQueue& pq = q.Heap();
  for (size_t i = 0; i < pq.Len(); ++i) EXPECT_EQ(pq.Items[i]->index, static_cast<int64_t>(i));

  EXPECT_FALSE(q.CancelJob("missing"));
  EXPECT_EQ(q.Size(), 3);
  // c sits at the last place: removal only shortens the array.
  ASSERT_EQ(pq.Items.back()->metadata.ID, c);
  EXPECT_TRUE(q.CancelJob(c));
  EXPECT_EQ(q.Size(), 2);
  EXPECT_EQ(pq.Len(), 2u);

  // Two entries remain, so -1 and 2 are both out of range and a keeps the top.
  pq.UpdateItemPriority(-1, 100);
  pq.UpdateItemPriority(2, 100);
  EXPECT_EQ(q.PeakJob()->ID, a);
  // The heap moves owning pointers, not the Items themselves, so itemB stays valid while its slot
  // changes. It must not be used once b is cancelled.
  Item* itemB = pq.Items[0]->metadata.ID == b ? pq.Items[0].get() : pq.Items[1].get();
  // Priority 10 now beats a's 3: b cannot sink, so HeapFix lifts it from slot 1 to 0.
  pq.UpdateItemPriority(itemB->index, 10);
  EXPECT_EQ(q.PeakJob()->ID, b);
  EXPECT_EQ(itemB->index, 0);
  pq.UpdateItemFIFORank(itemB->index, 7);
  EXPECT_EQ(itemB->metadata.FIFORank, 7);

  EXPECT_TRUE(q.CancelJob(b));
  EXPECT_EQ(q.Size(), 1);
  EXPECT_EQ(q.PeakJob()->ID, a);
}

// Random pushes, removals and updates must always pop in an order Less agrees with.
TEST(Queue, HeapStaysOrderedUnderRandomOperations) {
  // A fixed seed makes a failing sequence repeatable.
  std::mt19937 rng(7);
  for (bool fifo : {false, true}) {
    Queue q(fifo, 3);
    std::vector<JobID> ids;
    for (int i = 0; i < 400; ++i) {
      int op = rng() % 10;
      // Six in ten draws push, two cancel and two update. An empty list forces a push, which also
      // keeps the later modulo operations from dividing by zero.
      if (op < 6 || ids.empty()) {
        // Ranks run from -1 to 5 and priorities from 0 to 4, so ties are frequent and ranks fall
        // on both sides of window 3.
        Entry e{"x", static_cast<int32_t>(rng() % 7) - 1, static_cast<int32_t>(rng() % 5),
                static_cast<int64_t>(rng() % 4) * 100};
        ids.push_back(q.QueueJob(nullptr, Meta(e)));
      } else if (op < 8) {
        size_t k = rng() % ids.size();
        EXPECT_TRUE(q.CancelJob(ids[k]));
        ids.erase(ids.begin() + k);
      } else {
        PriorityQueue& pq = q.Heap();
        int64_t at = rng() % pq.Len();
        if (fifo) {
          pq.UpdateItemFIFORank(at, static_cast<int32_t>(rng() % 7) - 1);
        } else {
          pq.UpdateItemPriority(at, static_cast<int32_t>(rng() % 5));
        }
      }
      PriorityQueue& pq = q.Heap();
      // The parent of slot j is (j - 1) / 2. A child may tie with it but must not precede it.
      for (size_t j = 1; j < pq.Len(); ++j) ASSERT_FALSE(pq.Less(j, (j - 1) / 2));
      for (size_t j = 0; j < pq.Len(); ++j) ASSERT_EQ(pq.Items[j]->index, static_cast<int64_t>(j));
    }
    EXPECT_EQ(q.Size(), static_cast<int64_t>(ids.size()));
    std::optional<Item> prev;
    while (auto item = q.PopJob()) {
      if (prev) {
        // Less compares slots, not metadata, so the two entries go into a small queue with the
        // same mode and window: the later pop in slot 0, the earlier in slot 1.
        PriorityQueue cmp(fifo, 3);
        cmp.Push(std::make_unique<Item>(Item{-1, nullptr, item->metadata}));
        cmp.Push(std::make_unique<Item>(Item{-1, nullptr, prev->metadata}));
        EXPECT_FALSE(cmp.Less(0, 1));  // nothing popped later may come before an earlier one
      }
      prev = std::move(item);
    }
  }
}

}  // namespace
}  // namespace vusk::work
