/*
 * Checks how a transfer's items keep their progress, how state names are written and parsed, and
 * in what order state locks are let go. The progress tests change ranges through an upload, by
 * item id, and then read both the item and the upload's totals, so the two must agree. Ranges
 * include both ends, and a byte is either saved or in flight, not both. The lock tests use a
 * locker that only writes to a log, so the order of calls can be compared as text.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/transfer/download.h"
#include "engine/transfer/upload.h"

namespace vusk::transfer {
namespace {

using chunks::Chunk;
using Chunks = std::vector<Chunk>;

UploadPtr TestUpload() {
  return newTeamUpload({.uploadID = "u",
                        .teamID = "team",
                        .packageID = "p",
                        .packageName = "pkg",
                        .packageToken = "tok",
                        .chunkSize = 100},
                       "n");
}

TEST(State, Names) {
  const std::pair<int, std::string_view> cases[] = {{0, "paused"},  {1, "transferring"}, {2, "error"},
                                                    {3, "idle"},    {4, "complete"},     {5, "skip"},
                                                    {6, "unknown"}, {-1, "unknown"}};
  // 6 and -1 match no named state, so they are only turned into text; the six named values must
  // also survive the way back through ParseState.
  for (auto [value, name] : cases) {
    EXPECT_EQ(String(static_cast<State>(value)), name) << value;
    if (name != "unknown") {
      EXPECT_EQ(ParseState(name), static_cast<State>(value));
    }
  }
  EXPECT_EQ(ParseState("unknown"), std::nullopt);
  // Parsing is case-sensitive: "paused" is a state, "Paused" is not.
  EXPECT_EQ(ParseState("Paused"), std::nullopt);
}

// Items change progress through their transfer; an upload with one item shows both.
struct OneItem {
  UploadPtr upload = TestUpload();
  ItemPtr item;
  // The upload and the test share one item object, so a change made through the upload under id
  // "i" shows in item at once.
  explicit OneItem(int64_t size) {
    item = NewItem("i", "/src/a", "a", "", State::kPaused, base::Time(), std::string(kFileKindFile), size);
    EXPECT_EQ(upload->AddItem(item), nullptr);
  }
};

TEST(Item, NewItemOfSizeZeroIsCompleteWithoutProgress) {
  // With no bytes to move, completeness follows from the size alone: the item counts as complete
  // while its state is still kSkip.
  auto item = NewItem("i", "/a", "a", "f", State::kSkip, base::Time::Unix(5), "directory", 0);
  EXPECT_TRUE(item->Complete());
  EXPECT_TRUE(item->SavedProgress().empty());
  EXPECT_TRUE(item->TemporaryProgress().empty());
  EXPECT_TRUE(item->Progress().empty());
  EXPECT_EQ(item->TotalProgress(), 0);
  EXPECT_EQ(item->State(), State::kSkip);
  EXPECT_EQ(item->FileKind(), "directory");
  EXPECT_FALSE(item->Verified());
  EXPECT_EQ(item->Error(), nullptr);
}

TEST(Item, RangesBeyondTheSizeAreLeftOut) {
  OneItem t(100);
  // The range reaches 100 bytes past the end. It is cut to {0, 99} rather than refused, so the
  // totals are 100 and not 200.
  ASSERT_EQ(t.upload->AddProgress("i", {0, 199}), nullptr);
  EXPECT_EQ(t.item->SavedProgress(), (Chunks{{0, 99}}));
  EXPECT_EQ(t.item->TotalSavedProgress(), 100);
  EXPECT_EQ(t.upload->TotalSavedProgress(), 100);
  EXPECT_TRUE(t.item->Complete());
}

TEST(Item, SavedAndInFlightStayDisjoint) {
  OneItem t(100);
  ASSERT_EQ(t.upload->AddProgress("i", {0, 49}), nullptr);
  // The new range overlaps what is saved: {0, 99} less {0, 49} leaves {50, 99} in flight, which is
  // 50 bytes.
  ASSERT_EQ(t.upload->AddTemporaryProgress("i", {0, 99}), nullptr);
  EXPECT_EQ(t.item->TemporaryProgress(), (Chunks{{50, 99}}));
  EXPECT_EQ(t.upload->TotalTemporaryProgress(), 50);
  // Saved, in flight, both: complete by their union.
  EXPECT_TRUE(t.item->Complete());
  EXPECT_EQ(t.item->Progress(), (Chunks{{0, 99}}));

  // Removing saved progress leaves the in-flight set alone.
  ASSERT_EQ(t.upload->RemoveProgress("i", {0, 49}), nullptr);
  EXPECT_TRUE(t.item->SavedProgress().empty());
  EXPECT_EQ(t.item->TemporaryProgress(), (Chunks{{50, 99}}));
  EXPECT_EQ(t.upload->TotalSavedProgress(), 0);

  // Saving what was in flight moves it over.
  ASSERT_EQ(t.upload->AddProgress("i", {0, 49}), nullptr);
  // {50, 99} touches the saved {0, 49}, and the two come back as the single range {0, 99}. The
  // same call takes the in-flight total from 50 to 0.
  ASSERT_EQ(t.upload->AddProgress("i", {50, 99}), nullptr);
  EXPECT_EQ(t.item->SavedProgress(), (Chunks{{0, 99}}));
  EXPECT_TRUE(t.item->TemporaryProgress().empty());
  EXPECT_EQ(t.upload->TotalSavedProgress(), 100);
  EXPECT_EQ(t.upload->TotalTemporaryProgress(), 0);
}

TEST(Item, InFlightCountsForCompletenessUntilCleared) {
  OneItem t(100);
  ASSERT_EQ(t.upload->AddProgress("i", {0, 49}), nullptr);
  ASSERT_EQ(t.upload->AddTemporaryProgress("i", {50, 99}), nullptr);
  EXPECT_TRUE(t.item->Complete());
  // Only the in-flight half is dropped. The saved {0, 49} stays, so the item is incomplete again
  // and lacks {50, 99}.
  t.item->ClearTemporaryProgress();
  EXPECT_FALSE(t.item->Complete());
  EXPECT_EQ(t.item->ProgressChunksMissing(0, 99), (Chunks{{50, 99}}));
}

TEST(Item, MissingChunksIgnoreInFlight) {
  OneItem t(1000);
  ASSERT_EQ(t.upload->AddProgress("i", {100, 199}), nullptr);
  ASSERT_EQ(t.upload->AddTemporaryProgress("i", {300, 399}), nullptr);
  // The in-flight {300, 399} lies inside the reported gap {200, 499} without splitting it, because
  // only saved bytes close a gap. The answer also ends at the 499 asked for, not at the item's
  // last byte, 999.
  EXPECT_EQ(t.item->ProgressChunksMissing(0, 499), (Chunks{{0, 99}, {200, 499}}));
}

// A set left empty and then given ranges again: each step shows both sets and the gaps.
TEST(Item, RangeSetsEmptiedAndFilledAgain) {
  OneItem t(100);
  struct Step {
    std::function<errors::ErrorPtr()> change;
    Chunks saved, inFlight, missing;
  };
  auto& u = *t.upload;
  // The steps share one item and build on each other, so their order matters and a new step
  // changes what the later ones must expect.
  const Step steps[] = {
      {[&] {
         // Removing from a set that holds nothing is not an error.
         return u.RemoveProgress("i", {0, 99});
       },
       {},
       {},
       {{0, 99}}},
      {[&] {
         return u.AddTemporaryProgress("i", {10, 19});
       },
       {},
       {{10, 19}},
       {{0, 99}}},
      {[&] {
         return u.RemoveTemporaryProgress("i", {10, 19});
       },
       {},
       {},
       {{0, 99}}},
      {[&] {
         return u.AddTemporaryProgress("i", {0, 29});
       },
       {},
       {{0, 29}},
       {{0, 99}}},
      {[&] {
         return u.AddProgress("i", {0, 29});
       },
       {{0, 29}},
       {},
       {{30, 99}}},
      {[&] {
         // {0, 29} is already saved, so only {30, 59} of the range goes in flight.
         return u.AddTemporaryProgress("i", {0, 59});
       },
       {{0, 29}},
       {{30, 59}},
       {{30, 99}}},
      {[&] {
         // The bytes taken out of the saved set do not return to the in-flight one, and the whole
         // item is missing again because {30, 59} is not saved.
         return u.RemoveProgress("i", {0, 29});
       },
       {},
       {{30, 59}},
       {{0, 99}}},
      {[&] {
         return u.AddProgress("i", {30, 59});
       },
       {{30, 59}},
       {},
       {{0, 29}, {60, 99}}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    ASSERT_EQ(steps[i].change(), nullptr) << "step " << i;
    EXPECT_EQ(t.item->SavedProgress(), steps[i].saved) << "step " << i;
    EXPECT_EQ(t.item->TemporaryProgress(), steps[i].inFlight) << "step " << i;
    EXPECT_EQ(t.item->ProgressChunksMissing(0, 99), steps[i].missing) << "step " << i;
  }
  // The upload's total has followed every add and remove: what remains is the last step's {30,
  // 59}, 30 bytes.
  EXPECT_EQ(u.TotalSavedProgress(), 30);
  EXPECT_EQ(u.TotalTemporaryProgress(), 0);
}

TEST(Item, CheckItemStates) {
  auto err = errors::New("disk full", 0x30001);
  // No items count as all complete. A skipped item breaks allComplete without being an error, and
  // an error is found even behind a paused item.
  struct Case {
    std::vector<State> states;
    bool allComplete, hasError;
  } cases[] = {
      {{}, true, false},
      {{State::kComplete, State::kComplete}, true, false},
      {{State::kComplete, State::kSkip, State::kComplete}, false, false},
      {{State::kComplete, State::kError, State::kPaused}, false, true},
      {{State::kPaused, State::kComplete, State::kError}, false, true},
  };
  for (const auto& c : cases) {
    auto upload = TestUpload();
    for (size_t i = 0; i < c.states.size(); ++i) {
      // Ids and paths differ by index so that each item is its own entry in the upload.
      auto item =
          NewItem("i" + std::to_string(i), "/" + std::to_string(i), "", "", c.states[i], {}, "file", 1);
      if (c.states[i] == State::kError) item->SetError(err);
      ASSERT_EQ(upload->AddItem(item), nullptr);
    }
    ItemStates got = checkItemStates(*upload);
    EXPECT_EQ(got.allComplete, c.allComplete) << c.states.size();
    EXPECT_EQ(got.hasError, c.hasError) << c.states.size();
    EXPECT_EQ(got.err, c.hasError ? err : nullptr);
  }
}

// Writes each lock call of a named record to one shared log.
class LoggingLocker final : public StateLocker {
 public:
  // The log is held by reference, so it must be declared before the lockers and outlive them.
  LoggingLocker(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void LockState() override { log_.push_back("lock " + name_); }
  void UnlockState() override { log_.push_back("unlock " + name_); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(State, UnlockStatesReleasesInListOrder) {
  std::vector<std::string> log;
  LoggingLocker transfer("transfer", log), item("item", log);
  // The list alone sets the order, so swapping it swaps the log, and an empty list does nothing.
  // Nothing was locked first, which this locker does not mind.
  UnlockStates({&item, &transfer});
  UnlockStates(std::vector<StateLocker*>{&transfer, &item});
  UnlockStates({});
  EXPECT_EQ(log,
            (std::vector<std::string>{"unlock item", "unlock transfer", "unlock transfer", "unlock item"}));
}

TEST(State, GuardsReleaseOnceItemBeforeTransfer) {
  std::vector<std::string> log;
  LoggingLocker transfer("transfer", log), item("item", log);
  {
    // Locals are destroyed in reverse order: moved, which now has the item's lock, goes first,
    // then the emptied itemGuard, then transferGuard.
    StateGuard transferGuard = transfer.GuardState();
    StateGuard itemGuard = item.GuardState();
    StateGuard moved = std::move(itemGuard);  // the moved-from guard releases nothing
  }
  EXPECT_EQ(log, (std::vector<std::string>{"lock transfer", "lock item", "unlock item", "unlock transfer"}));

  log.clear();
  {
    StateGuard guard = item.GuardState();
    // The first call gives the lock back. The second call and the guard's destructor must then do
    // nothing, or the log would hold more than one unlock.
    guard.Unlock();
    guard.Unlock();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"lock item", "unlock item"}));

  // Real records: a guard's end frees the lock for the next holder.
  auto upload = TestUpload();
  { StateGuard guard = upload->GuardState(); }
  EXPECT_EQ(LockedState(*upload), State::kPaused);
}

}  // namespace
}  // namespace vusk::transfer
