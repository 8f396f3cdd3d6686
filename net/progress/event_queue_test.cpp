/*
 * Exercises a queue that accepts progress events only for chunks registered at that moment, and a
 * manager that shares one queue per transfer by counting references. The helpers build events that
 * differ only in chunk and progress, and reduce a popped batch to its deltas so that a whole batch
 * compares at once. The manager test then follows one queue from its first reference to its
 * closing.
 */
#include "net/progress/event_queue.h"

#include <gtest/gtest.h>

namespace vusk::progress {
namespace {

FileProgress Event(const std::string& chunkID, int64_t chunkProgress, int64_t progress) {
  return FileProgress{"item", chunks::Chunk{0, 99}, chunkID, chunkProgress, progress};
}

std::vector<int64_t> Progresses(const std::vector<FileProgress>& events) {
  std::vector<int64_t> out;
  out.reserve(events.size());
  for (const auto& e : events) out.push_back(e.Progress);
  return out;
}

TEST(EventQueue, TakesEventsOnlyOfRegisteredChunks) {
  EventQueue q;
  q.Push(Event("a", 10, 10));  // never registered
  EXPECT_TRUE(q.PopAll().empty());

  q.RegisterChunk("a");
  q.RegisterChunk("b");
  // The last argument is the chunk's change since its previous event: a goes from 10 to 4, so -6,
  // and b from 5 to 9, so 4.
  q.Push(Event("a", 10, 10));
  q.Push(Event("b", 5, 5));
  q.Push(Event("a", 4, -6));  // a rewind
  q.UnregisterChunk("a");
  q.Push(Event("a", 20, 16));  // after the chunk ended: dropped
  q.Push(Event("b", 9, 4));

  auto events = q.PopAll();
  // Unregistering a does not take back its queued events: 10 and -6 still come out, in order of
  // arrival among those of b.
  EXPECT_EQ(Progresses(events), (std::vector<int64_t>{10, 5, -6, 4}));
  EXPECT_EQ(events[2].ChunkProgress, 4);
  EXPECT_EQ(events[1].ChunkID, "b");
  EXPECT_TRUE(q.PopAll().empty());  // each event once
}

TEST(EventQueue, ClosedQueueTakesAndGivesNothing) {
  EventQueue q;
  q.RegisterChunk("a");
  q.Push(Event("a", 1, 1));
  q.Close();
  // Closing also discards what was queued before it.
  EXPECT_TRUE(q.PopAll().empty());
  q.RegisterChunk("b");
  q.Push(Event("a", 2, 1));
  q.Push(Event("b", 2, 1));
  EXPECT_TRUE(q.PopAll().empty());
}

TEST(EventQueueManager, CountsReferences) {
  auto m = NewProgressEventQueueManager();
  auto q = m->GetOrCreateQueue("t1");
  EXPECT_EQ(m->GetOrCreateQueue("t1"), q);
  // A lookup takes a reference too, so together with the two calls above three releases are
  // needed.
  auto [same, err] = m->GetQueue("t1");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(same, q);

  q->RegisterChunk("c");
  EXPECT_EQ(m->UnregisterQueue("t1"), nullptr);
  EXPECT_EQ(m->UnregisterQueue("t1"), nullptr);
  q->Push(Event("c", 1, 1));
  EXPECT_EQ(q->PopAll().size(), 1u);  // two of three references released: still open

  EXPECT_EQ(m->UnregisterQueue("t1"), nullptr);  // the last one closes and forgets it
  q->Push(Event("c", 2, 1));
  EXPECT_TRUE(q->PopAll().empty());
  for (const auto& e : {m->GetQueue("t1").err, m->UnregisterQueue("t1"), m->UnregisterQueue("never")}) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code(), errors::kCodeTransferNotFound);
    EXPECT_EQ(e->Message(), "queue not found");
  }
  // A new queue for the same transfer starts open and empty.
  auto fresh = m->GetOrCreateQueue("t1");
  EXPECT_NE(fresh, q);
  fresh->RegisterChunk("c");
  fresh->Push(Event("c", 1, 1));
  EXPECT_EQ(fresh->PopAll().size(), 1u);
}

}  // namespace
}  // namespace vusk::progress
