#include "pkg/chunks/chunk_set.h"

#include <gtest/gtest.h>

#include <thread>

#include "pkg/chunks/chunk_list.h"
#include "pkg/chunks/tracker.h"

namespace vusk::chunks {
namespace {

using List = std::vector<Chunk>;

std::string Show(const List& l) {
  std::string s;
  for (const auto& c : l) s += "{" + std::to_string(c.Start) + "," + std::to_string(c.End) + "}";
  return s;
}

TEST(ChunkSet, AddMergesOverlappingAndTouchingRanges) {
  struct Case {
    List before;
    Chunk add;
    List after;
  };
  const Case cases[] = {
      {{{0, 9}}, {10, 19}, {{0, 19}}},             // touching
      {{{0, 19}}, {21, 30}, {{0, 19}, {21, 30}}},  // one-byte gap stays
      {{{0, 19}}, {5, 8}, {{0, 19}}},              // inside
      {{{5, 8}, {20, 30}}, {0, 100}, {{0, 100}}},  // swallows several
      {{{20, 30}}, {0, 9}, {{0, 9}, {20, 30}}},    // before the first
      {{{0, 9}, {20, 29}}, {10, 19}, {{0, 29}}},   // closes a gap exactly
      {{{0, 9}, {20, 29}, {40, 49}}, {15, 42}, {{0, 9}, {15, 49}}},
      {{{10, 20}}, {10, 15}, {{10, 20}}},  // same start, shorter
      {{{10, 15}}, {10, 20}, {{10, 20}}},  // same start, longer
      {{}, {3, 3}, {{3, 3}}},
  };
  for (const auto& c : cases) {
    ChunkSet set(c.before);
    set.AddChunk(c.add);
    EXPECT_EQ(set.GetChunks(), c.after) << Show(c.before) << " + " << Show({c.add});
  }
}

TEST(ChunkSet, NewMergesNeighboursAndKeepsOrder) {
  EXPECT_EQ(NewChunkSet({{0, 9}, {10, 19}, {30, 39}})->GetChunks(), (List{{0, 19}, {30, 39}}));
  EXPECT_EQ(NewChunkSet({{0, 50}, {10, 19}, {20, 60}, {62, 70}})->GetChunks(), (List{{0, 60}, {62, 70}}));
  EXPECT_EQ(NewChunkSet({})->Length(), 0u);
  // A list out of order must not lose a range to the merge.
  EXPECT_EQ(NewChunkSet({{100, 199}, {0, 9}})->GetChunks(), (List{{0, 9}, {100, 199}}));
}

TEST(ChunkSet, RemoveCutsAndSplits) {
  struct Case {
    List before;
    Chunk remove;
    List after;
  };
  const Case cases[] = {
      {{{0, 299}, {400, 499}}, {100, 199}, {{0, 99}, {200, 299}, {400, 499}}},  // split
      {{{0, 299}}, {0, 99}, {{100, 299}}},                                      // front
      {{{0, 299}, {320, 399}}, {200, 350}, {{0, 199}, {351, 399}}},             // back of one, front of next
      {{{0, 9}, {20, 29}, {40, 49}}, {0, 45}, {{46, 49}}},                      // whole ranges go
      {{{0, 9}, {20, 29}}, {10, 19}, {{0, 9}, {20, 29}}},                       // gap: nothing
      {{{0, 9}}, {0, 9}, {}},
      {{{10, 19}}, {0, 100}, {}},
      {{}, {0, 5}, {}},
  };
  for (const auto& c : cases) {
    ChunkSet set(c.before);
    set.RemoveChunk(c.remove);
    EXPECT_EQ(set.GetChunks(), c.after) << Show(c.before) << " - " << Show({c.remove});
  }
  ChunkSet set({{0, 299}, {400, 499}});
  ASSERT_EQ(set.Size(), 400);
  set.RemoveChunk({100, 199});
  EXPECT_EQ(set.Size(), 300);
  EXPECT_EQ(set.Length(), 3u);
}

TEST(ChunkSet, RangesInsideAndMissingFromAWindow) {
  struct Case {
    List set;
    int64_t start, end;
    List in_range;
    List missing;
  };
  const Case cases[] = {
      {{{0, 99}}, 50, 60, {{50, 60}}, {}},
      {{{0, 99}, {120, 130}, {140, 200}},
       50,
       150,
       {{50, 99}, {120, 130}, {140, 150}},
       {{100, 119}, {131, 139}}},
      {{}, 0, 99, {}, {{0, 99}}},
      {{{10, 19}, {30, 39}}, 0, 99, {{10, 19}, {30, 39}}, {{0, 9}, {20, 29}, {40, 99}}},
      {{{0, 99}}, 0, 99, {{0, 99}}, {}},
      {{{200, 300}}, 0, 99, {}, {{0, 99}}},
      {{{0, 10}, {90, 120}}, 5, 95, {{5, 10}, {90, 95}}, {{11, 89}}},
  };
  for (const auto& c : cases) {
    ChunkSet set(c.set);
    EXPECT_EQ(set.GetChunksInRange(c.start, c.end), c.in_range) << Show(c.set);
    EXPECT_EQ(set.GetMissingChunks(c.start, c.end), c.missing) << Show(c.set);
  }
}

TEST(ChunkSet, ConcurrentAddsCoverEverything) {
  ChunkSet set;
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&set, t] {
      for (int64_t i = t; i < 1000; i += 4) set.AddChunk({i * 10, i * 10 + 9});
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(set.GetChunks(), (List{{0, 9999}}));
  EXPECT_EQ(set.Size(), 10000);
  set.Clear();
  EXPECT_EQ(set.Length(), 0u);
}

TEST(ChunkList, KeepsOrderAndDuplicates) {
  auto list = NewChunkList();
  list->AddChunk({10, 19});
  list->AddChunk({0, 9});
  list->AddChunk({0, 9});
  EXPECT_EQ(list->GetChunks(), (List{{10, 19}, {0, 9}, {0, 9}}));
  EXPECT_EQ(list->Length(), 3u);
  list->Clear();
  EXPECT_EQ(list->Length(), 0u);
}

TEST(Tracker, CountsAndIndexes) {
  auto t = NewTracker();
  EXPECT_EQ(t->NextIndex(), 0);
  EXPECT_EQ(t->NextIndex(), 1);
  t->AllocateChunks(3);
  t->AllocateChunks(2);
  EXPECT_EQ(t->QueuedChunks(), 5);
}

TEST(Chunk, SizeAndStoredForm) {
  EXPECT_EQ(NewChunk(0, 99).Size(), 100);
  EXPECT_EQ(NewChunk(7, 7).Size(), 1);
  EXPECT_EQ(MarshalChunks({{0, 99}}), R"([{"start":0,"end":99}])");
  EXPECT_EQ(MarshalChunks({}), "[]");

  List back;
  ASSERT_EQ(UnmarshalChunks(R"([{"start":0,"end":99},{"end":5000000000,"start":200}])", back), nullptr);
  EXPECT_EQ(back, (List{{0, 99}, {200, 5000000000}}));
  for (const char* empty : {"", "null", "[]"}) {
    ASSERT_EQ(UnmarshalChunks(empty, back), nullptr) << empty;
    EXPECT_TRUE(back.empty());
  }
  for (const char* bad :
       {"{", R"({"start":1})", R"([{"start":"1","end":2}])", R"([{"start":1.5,"end":2}])", "[1]"}) {
    EXPECT_NE(UnmarshalChunks(bad, back), nullptr) << bad;
    EXPECT_TRUE(back.empty()) << bad;
  }
}

}  // namespace
}  // namespace vusk::chunks
