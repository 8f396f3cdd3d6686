/*
 * Tests how transfers get, keep and lose their FIFO ranks, and how the window of concurrent
 * transfers follows from the ranks and states. A thread runs the registry's ranking loop on a fake
 * clock, so queued add, remove and update events are applied when a test fires a batch, while the
 * clean-up and the window recalculations are called without one. Outcomes are read from up to
 * three places: the ranks of transfers held in memory, the list of reported changes, and the ranks
 * stored in the database. A table of parameterised cases at the end runs one operation each
 * against stored and held transfers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "test/transfer/fifo_test_util.h"
#include "test/transfer/registry_test_util.h"

namespace vusk::transfer {
namespace {

using testing::FlushBatch;
using testing::RankChange;
using testing::SetState;
using testing::WaitFor;

// A registry with its FIFO task running on a fake clock.
class FIFOTest : public testing::RegistryFixture {
 protected:
  FIFOTest() {
    // Counted before the thread starts, so the count is in place however soon the loop runs.
    registry_->AddRoutineCounts(1);
    // The lambda reads registry_ and clock_ through this on the other thread, so both must outlive
    // it; the destructor joins before any member goes away.
    task_ = std::thread([this] { registry_->ManageFIFORankings(std::chrono::seconds(1), clock_); });
  }
  ~FIFOTest() override {
    // The drain has to come first, because join returns only once the ranking loop has ended.
    // Leaving the thread unjoined would terminate the program when task_ is destroyed.
    registry_->Drain();
    task_.join();
  }
  // Fires the next batch and waits until it is applied.
  void Flush() { ASSERT_TRUE(FlushBatch(*clock_, ++batches_)); }

  // Ranks come in the order of the list, not of the queue: {2, 0, 1} says that the first transfer
  // stands last and the second first. An unranked transfer shows as -1.
  std::vector<int32_t> Ranks(const std::vector<Held<Transfer>>& list) {
    std::vector<int32_t> ranks;
    ranks.reserve(list.size());
    for (const auto& t : list) ranks.push_back(t->FIFORank());
    return ranks;
  }
  // Transfers of one direction made and ranked 0, 1, 2, ... by their add events.
  std::vector<Held<Transfer>> Uploads(int n) {
    std::vector<Held<Transfer>> list;
    list.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) list.push_back(NewUpload("u" + std::to_string(i)));
    // One batch applies all the add events in the order the uploads were made, so u0 gets 0, u1
    // gets 1 and so on, provided nothing else is ranked yet.
    Flush();
    // Drops the reports of those adds, so that a test sees only the changes it causes itself.
    ClearChanges();
    return list;
  }
  std::vector<Held<Transfer>> Downloads(int n) {
    std::vector<Held<Transfer>> list;
    list.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) list.push_back(NewDownload("d" + std::to_string(i)));
    Flush();
    ClearChanges();
    return list;
  }

  std::shared_ptr<base::FakeTimeSource> clock_ = std::make_shared<base::FakeTimeSource>();
  std::thread task_;
  // Flush raises this before using it, so FlushBatch is given 1, 2, 3 and so on over one test.
  int batches_ = 0;
};

// The first upload meets an empty queue and gets 0. The next three share a batch and take 1, 2 and
// 3 in the order they were made.
TEST_F(FIFOTest, AddRanksAfterTheLast) {
  EXPECT_EQ(registry_->FIFOConcurrentUploadCount(), 0u) << "no window before the first computation";
  auto only = NewUpload("only");
  Flush();
  EXPECT_EQ(Changes(), (std::vector<RankChange>{{true, "only", 0}}));
  ClearChanges();

  auto a = NewUpload("a");
  auto b = NewUpload("b");
  auto c = NewUpload("c");
  Flush();
  EXPECT_EQ(Changes(), (std::vector<RankChange>{{true, "a", 1}, {true, "b", 2}, {true, "c", 3}}));
  EXPECT_EQ(StoredRanks("Uploads").size(), 0u) << "the registry does not save new transfers";
  EXPECT_GT(registry_->FIFOConcurrentUploadCount(), 0u) << "a batch that saves ranks computes the window";
}

TEST_F(FIFOTest, RemoveClosesTheGap) {
  auto u = Uploads(3);
  // u1 falls to -1 and u2 moves up from 2 to 1. u0 is reported as well, although its rank of 0
  // does not change.
  registry_->RemoveUploadFIFORank("u1");
  Flush();
  EXPECT_EQ(Ranks(u), (std::vector<int32_t>{0, -1, 1}));
  EXPECT_EQ(Changes(), (std::vector<RankChange>{{true, "u0", 0}, {true, "u2", 1}})) << "-1 is not reported";
}

TEST_F(FIFOTest, UpdateRankTable) {
  // One update on three downloads: the ranks before it, the index of the download to move, the
  // rank asked for, the ranks expected after it and how many changes are reported. In the first
  // row d2 goes to 0, which pushes d0 to 1 and d1 to 2, so all three are reported; in the third
  // row d2 keeps its place and two are.
  struct Case {
    std::vector<int32_t> before;
    int target;
    int32_t requested;
    std::vector<int32_t> after;
    size_t reported;
  };
  std::vector<Case> cases = {
      {{0, 1, 2}, 2, 0, {1, 2, 0}, 3},    // the one at 2 moves to the front
      {{0, 1, 2}, 0, 7, {2, 0, 1}, 3},    // beyond the end: to the last place
      {{0, 1, 2}, 1, -3, {1, 0, 2}, 2},   // below 0 counts as 0
      {{0, 1, 2}, 1, 1, {0, 1, 2}, 0},    // the same rank: nothing
      {{0, -1, 1}, 1, 0, {0, -1, 1}, 0},  // unranked: nothing
  };
  auto d = Downloads(3);
  for (const auto& c : cases) {
    // Ranks are written straight into the held downloads, so no row depends on where the one
    // before it ended.
    for (size_t i = 0; i < d.size(); ++i) d[i]->SetFIFORank(c.before[i]);
    // Cleared after the ranks are set and before the update, so the count below holds the update's
    // reports alone.
    ClearChanges();
    registry_->UpdateDownloadFIFORank(d[c.target]->ID(), c.requested);
    Flush();
    EXPECT_EQ(Ranks(d), c.after) << "update " << c.target << " to " << c.requested;
    EXPECT_EQ(Changes().size(), c.reported) << "update " << c.target << " to " << c.requested;
  }

  // A finished download is left alone.
  for (size_t i = 0; i < d.size(); ++i) d[i]->SetFIFORank(static_cast<int32_t>(i));
  // Apart from the state this is the first row of the table again, where the same move gave 1, 2,
  // 0. Here the ranks must stay 0, 1, 2.
  SetState(d[2], State::kComplete);
  ClearChanges();
  registry_->UpdateDownloadFIFORank("d2", 0);
  Flush();
  EXPECT_EQ(Ranks(d), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(Changes().empty());
}

// Within a batch, of several updates in a row for one transfer only the last applies; an update
// for another transfer in between ends the run.
TEST_F(FIFOTest, ConsecutiveDuplicatesInOneBatch) {
  auto u = Uploads(3);
  registry_->UpdateUploadFIFORank("u0", 2);
  registry_->UpdateUploadFIFORank("u0", 1);  // only this one of the run applies
  Flush();
  EXPECT_EQ(Ranks(u), (std::vector<int32_t>{1, 0, 2}));
  // The ranks alone could not show the drop: moving u0 to 2 and then to 1 also ends at 1, 0, 2,
  // but with three reports and then two, five in all.
  EXPECT_EQ(Changes().size(), 2u) << "the dropped update reported nothing";

  ClearChanges();
  // Starts from the 1, 0, 2 left by the first half, so this update swaps u0 and u1.
  registry_->UpdateUploadFIFORank("u1", 1);
  registry_->UpdateUploadFIFORank("u2", 0);
  registry_->UpdateUploadFIFORank("u1", 0);  // separated by another transfer: applies too
  Flush();
  // u1 to 1 gives 0 1 2 (two reports); u2 to 0 gives 1 2 0 (three); u1 to 0 gives 2 0 1 (three).
  EXPECT_EQ(Ranks(u), (std::vector<int32_t>{2, 0, 1}));
  // The count is what proves that the first update of u1 applied. Without it u2 to 0 would give 2
  // 1 0 (three reports) and u1 to 0 would give 2 0 1 (two), the same final ranks with only five
  // reports.
  EXPECT_EQ(Changes().size(), 8u);
}

// Paused entries that the window reaches widen it by one each, since they take a place without
// transferring. With 2 configured and the states transferring, paused, paused, transferring, the
// entries at 1 and 2 add one each and the window is 4. With 1 configured, a paused entry at 2 lies
// behind a transferring one at 1 and adds nothing.
TEST_F(FIFOTest, WindowWithPausedEntries) {
  struct Case {
    bool upload;
    uint64_t configured;
    std::vector<State> states;  // ranked 0, 1, 2, ...
    uint64_t want;
  };
  std::vector<Case> cases = {
      {true, 1, {State::kPaused, State::kTransferring, State::kTransferring}, 2},
      {false, 2, {State::kTransferring, State::kPaused, State::kPaused, State::kTransferring}, 4},
      {false, 1, {State::kTransferring, State::kTransferring, State::kPaused}, 1},  // past the window
  };
  auto up = Uploads(3);
  auto down = Downloads(4);
  for (const auto& c : cases) {
    auto& list = c.upload ? up : down;
    for (size_t i = 0; i < list.size(); ++i) {
      list[i]->SetFIFORank(static_cast<int32_t>(i));
      // Entries without a state in the case are made complete to take them out of the queue: the
      // third case names three states, so d3 is finished there.
      SetState(list[i], i < c.states.size() ? c.states[i] : State::kComplete);
    }
    if (c.upload) {
      registry_->SetFIFOModeConcurrentUploadRanks(c.configured);
      registry_->SendFIFORecalculateConcurrentUploadsEvent();
      // The event is handled on the ranking thread, so the count is waited for and not read just
      // once.
      EXPECT_TRUE(WaitFor([&] { return registry_->FIFOConcurrentUploadCount() == c.want; }))
          << registry_->FIFOConcurrentUploadCount();
    } else {
      registry_->SetFIFOModeConcurrentDownloadRanks(c.configured);
      registry_->SendFIFORecalculateConcurrentDownloadsEvent();
      EXPECT_TRUE(WaitFor([&] { return registry_->FIFOConcurrentDownloadCount() == c.want; }))
          << registry_->FIFOConcurrentDownloadCount();
    }
  }
}

// A recalculation keeps what it read of the stored transfers while none is loaded, released,
// made, deleted or re-ranked; each step changes one of those and the window must follow it.
TEST_F(FIFOTest, WindowFollowsTheStoredTransfers) {
  PutUpload("s1", "paused", 0);
  // With 0 configured, whatever the window holds comes from paused entries: s1 paused at 0 makes
  // it 1, and h paused at 1 then makes it 2.
  registry_->SetFIFOModeConcurrentUploadRanks(0);
  Held<Upload> held = NewUpload("h");
  Flush();
  ASSERT_EQ(held->FIFORank(), 1);
  // Declared outside the steps because the lambdas capture by reference and the uploads must stay
  // held after the step that fills them in.
  Held<Upload> loaded;
  Held<Upload> fresh;
  struct Step {
    const char* what;
    std::function<void()> change;
    uint64_t want;  // differs from the step before, so a stale window cannot pass
  };
  std::vector<Step> steps = {
      {"stored s1 paused at 0 widens the window", [&] { SetState(held, State::kTransferring); }, 1},
      {"held h paused at 1 widens it again", [&] { SetState(held, State::kPaused); }, 2},
      {"s1 loaded and transferring is read from memory",
       [&] {
         // Once s1 at rank 0 is transferring, it no longer widens the window, which then does not
         // reach h at 1 and falls to 0.
         auto [u, err] = registry_->GetUpload("s1");
         ASSERT_EQ(err, nullptr);
         loaded = std::move(u);
         SetState(loaded, State::kTransferring);
       },
       0},
      {"s1 released paused is read from the store again",
       [&] {
         // Written before the release, so the store already says paused when the next
         // recalculation reads s1 from there.
         ASSERT_EQ(registry_->Store().UpdateUploadState("s1", State::kPaused), nullptr);
         ASSERT_EQ(loaded.Release(), nullptr);
       },
       2},
      {"s1 deleted", [&] { ASSERT_EQ(registry_->DeleteUpload("s1"), nullptr); }, 0},
      {"a clean-up ranks stored s2 after h",
       [&] {
         // Deleting s1 left h alone at rank 1, out of the window's reach. The clean-up moves h to
         // 0 and gives s2 rank 1; both are paused, so the window is 2.
         PutUpload("s2", "paused");
         registry_->CleanupFIFORankings();
       },
       2},
      {"a new upload paused after the store was read counts once",
       [&] {
         // h2 takes rank 2 behind h and s2, which makes three paused entries in a row. Counting it
         // twice would give 4.
         fresh = NewUpload("h2");
         Flush();
         SetState(fresh, State::kPaused);
       },
       3},
  };
  // The steps build on each other and must run in this order. A failed ASSERT inside a step leaves
  // only its lambda, not the loop, and the trace names the step.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    registry_->SendFIFORecalculateConcurrentUploadsEvent();
    EXPECT_TRUE(WaitFor([&] { return registry_->FIFOConcurrentUploadCount() == step.want; }))
        << registry_->FIFOConcurrentUploadCount();
  }
}

// A clean-up gathers held and stored transfers, takes the ranks from those no longer active and
// numbers the rest from 0, uploads and downloads apart.
TEST_F(FIFOTest, CleanupRenumbersFromScratch) {
  // Stored only: a finished download still ranked, an idle one (active), an idle upload
  // (finished), and unranked active ones ordered by start.
  PutDownload("s-complete", "complete", 4);
  // Idle counts as active for a download but as finished for an upload, so this one keeps a place
  // and s-upload-idle below loses its rank.
  PutDownload("s-idle", "idle", 7);
  PutDownload("s-late", "paused", -1, "2024-03-01 00:00:00+00:00");
  PutDownload("s-early", "paused", -1, "2024-02-01 00:00:00+00:00");
  PutUpload("s-upload-idle", "idle", 0);
  PutUpload("s-upload", "paused", 3);
  auto held = NewDownload("held");
  Flush();
  EXPECT_EQ(held->FIFORank(), 8) << "added after the highest active rank, the stored idle download's 7";
  // Moves held in front of s-idle's 7, so the order must come from the ranks and not from when the
  // downloads were added.
  held->SetFIFORank(2);
  ClearChanges();

  registry_->CleanupFIFORankings();
  // Ranked first by rank (held 2, s-idle 7), then unranked by start (s-early, s-late).
  auto changes = Changes();
  // s-complete and s-upload-idle lose their ranks too, but a fall to -1 is not reported and shows
  // only in the stored ranks.
  EXPECT_EQ(changes, (std::vector<RankChange>{{false, "held", 0},
                                              {false, "s-idle", 1},
                                              {false, "s-early", 2},
                                              {false, "s-late", 3},
                                              {true, "s-upload", 0}}));
  EXPECT_EQ(held->FIFORank(), 0);
  // held is missing here because a new transfer has no row in the store until something saves it.
  EXPECT_EQ(StoredRanks("Downloads"),
            (std::vector<std::string>{"s-complete=-1", "s-early=2", "s-idle=1", "s-late=3"}));
  EXPECT_EQ(StoredRanks("Uploads"), (std::vector<std::string>{"s-upload=0", "s-upload-idle=-1"}));
}

TEST_F(FIFOTest, FailedSaveIsLoggedAndRanksStay) {
  PutUpload("s1", "paused", 5);
  // Makes SQLite refuse each update of the rank column with the text "refused", which the log line
  // must carry at its end. A TEMP trigger exists only for the connection that created it, so the
  // test relies on the registry writing through that same connection.
  ASSERT_EQ(testing::Exec(*db_.manager,
                          "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF FIFORank ON Uploads "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            nullptr);
  registry_->CleanupFIFORankings();
  EXPECT_TRUE(
      db_.logger->Contains(logging::Level::kWarning,
                           "failed to save upload fifo ranks: failed to update upload fifo rank: refused"));
  // The clean-up would have moved s1 from 5 to 0; the refused update leaves the row as it was.
  EXPECT_EQ(StoredRanks("Uploads"), std::vector<std::string>{"s1=5"});
  EXPECT_EQ(Changes(), (std::vector<RankChange>{{true, "s1", 0}}))
      << "the change is made in memory all the same";
}

// The ranking reads only what is queued or named from the store and counts the rest; these
// cases pin the results it gave when it parsed every stored transfer.
struct StoredCase {
  // Also becomes the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  struct Stored {
    bool upload;
    std::string id, state;
    int32_t rank;
    // Adds an item in state error to the transfer, whose own state stays as given.
    bool errorItem = false;
  };
  std::vector<Stored> stored{};
  std::vector<std::string> held{};  // new uploads, their add events applied in one batch
  // Uploads that get a row in the store as well, written after they are made and before their add
  // events are applied.
  std::vector<std::string> heldAlsoStored{};
  // kNone leaves only the add events of the held uploads to be checked.
  enum Op { kNone, kAdd, kRemove, kUpdate, kCleanup } op = kNone;
  bool upload = true;
  std::string id{};
  int32_t rank = 0;
  // Includes the reports from the add events of held, since nothing clears them before op runs.
  std::vector<RankChange> changes{};
  // Expected rows as id=rank, sorted by id. A held upload appears only if it has a row too.
  std::vector<std::string> uploadRanks{}, downloadRanks{};
};

class FIFOStoredTest : public FIFOTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(FIFOStoredTest, RanksAsWhenEveryStoredTransferWasRead) {
  const StoredCase& c = GetParam();
  for (const auto& s : c.stored) {
    if (s.upload) {
      PutUpload(s.id, s.state, s.rank);
    } else {
      PutDownload(s.id, s.state, s.rank);
    }
    if (s.errorItem) {
      testing::Insert(*db_.manager, "TransferItems",
                      {{"ItemID", s.id + "-item"},
                       {"TransferID", s.id},
                       {"State", "error"},
                       {"ErrorCode", 5},
                       {"ErrorText", "refused"}});
    }
  }
  // Keeps the uploads held in memory until the checks are done.
  std::vector<Held<Upload>> held;
  for (const auto& id : c.held) held.push_back(NewUpload(id));
  for (const auto& id : c.heldAlsoStored) PutUpload(id, "paused");
  // Without held uploads no add event is waiting, so there is no batch to fire.
  if (!c.held.empty()) Flush();
  switch (c.op) {
    case StoredCase::kAdd:
      c.upload ? registry_->AddUploadFIFORank(c.id) : registry_->AddDownloadFIFORank(c.id);
      Flush();
      break;
    case StoredCase::kRemove:
      c.upload ? registry_->RemoveUploadFIFORank(c.id) : registry_->RemoveDownloadFIFORank(c.id);
      Flush();
      break;
    case StoredCase::kUpdate:
      c.upload ? registry_->UpdateUploadFIFORank(c.id, c.rank)
               : registry_->UpdateDownloadFIFORank(c.id, c.rank);
      Flush();
      break;
    case StoredCase::kCleanup:
      // Works without a batch: its changes are there when the call returns.
      registry_->CleanupFIFORankings();
      break;
    case StoredCase::kNone:
      break;
  }
  EXPECT_EQ(Changes(), c.changes);
  EXPECT_EQ(StoredRanks("Uploads"), c.uploadRanks);
  EXPECT_EQ(StoredRanks("Downloads"), c.downloadRanks);
}

// An add goes after the highest rank still queued: done gets 5 after q's 4, but n gets 0 and not
// 10, because the item in error takes e at 9 out of the queue. Adding h a second time moves it
// from 0 to 1 when a finished upload is stored beside it, and leaves it at 0 when h is the only
// upload, held and stored at once. d-new gets 3 after the idle download's 2, not 8 after the
// finished one's 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, FIFOStoredTest,
    ::testing::Values(StoredCase{.name = "AddOfAFinishedStoredUpload",
                                 .stored = {{true, "done", "complete", -1}, {true, "q", "paused", 4}},
                                 .op = StoredCase::kAdd,
                                 .id = "done",
                                 .changes = {{true, "done", 5}},
                                 .uploadRanks = {"done=5", "q=4"}},
                      StoredCase{.name = "FinishedStoredUploadsCount",
                                 .stored = {{true, "c", "complete", -1}},
                                 .held = {"h"},
                                 .op = StoredCase::kAdd,
                                 .id = "h",
                                 .changes = {{true, "h", 0}, {true, "h", 1}},
                                 .uploadRanks = {"c=-1"}},
                      StoredCase{.name = "AHeldStoredUploadCountsOnce",
                                 .held = {"h"},
                                 .heldAlsoStored = {"h"},
                                 .op = StoredCase::kAdd,
                                 .id = "h",
                                 .changes = {{true, "h", 0}, {true, "h", 0}},
                                 .uploadRanks = {"h=0"}},
                      StoredCase{.name = "AnItemInErrorTakesTheUploadOutOfTheQueue",
                                 .stored = {{true, "e", "paused", 9, true}},
                                 .held = {"n"},
                                 .changes = {{true, "n", 0}},
                                 .uploadRanks = {"e=9"}},
                      StoredCase{.name = "RemoveOfAFinishedStoredUploadRenumbersTheQueue",
                                 .stored = {{true, "a", "paused", 0},
                                            {true, "done", "complete", 3},
                                            {true, "b", "transferring", 2}},
                                 .op = StoredCase::kRemove,
                                 .id = "done",
                                 .changes = {{true, "a", 0}, {true, "b", 1}},
                                 .uploadRanks = {"a=0", "b=1", "done=-1"}},
                      StoredCase{.name = "UpdateOfAStoredUpload",
                                 .stored = {{true, "a", "paused", 0},
                                            {true, "b", "transferring", 1},
                                            {true, "c", "paused", 2},
                                            {true, "x", "idle", 5}},
                                 .op = StoredCase::kUpdate,
                                 .id = "c",
                                 .rank = 0,
                                 .changes = {{true, "a", 1}, {true, "b", 2}, {true, "c", 0}},
                                 .uploadRanks = {"a=1", "b=2", "c=0", "x=5"}},
                      StoredCase{.name = "UpdateOfAFinishedStoredUpload",
                                 .stored = {{true, "a", "paused", 0}, {true, "x", "idle", 1}},
                                 .op = StoredCase::kUpdate,
                                 .id = "x",
                                 .rank = 0,
                                 .uploadRanks = {"a=0", "x=1"}},
                      StoredCase{.name = "AnIdleStoredDownloadStaysQueued",
                                 .stored = {{false, "d-idle", "idle", 2},
                                            {false, "d-done", "complete", 7},
                                            {false, "d-new", "paused", -1}},
                                 .op = StoredCase::kAdd,
                                 .upload = false,
                                 .id = "d-new",
                                 .changes = {{false, "d-new", 3}},
                                 .downloadRanks = {"d-done=7", "d-idle=2", "d-new=3"}},
                      StoredCase{.name = "CleanupUnranksAnUploadWithAnItemInError",
                                 .stored = {{true, "e", "paused", 2, true},
                                            {true, "p", "paused", 5},
                                            {true, "i", "idle", -1}},
                                 .op = StoredCase::kCleanup,
                                 .changes = {{true, "p", 0}},
                                 .uploadRanks = {"e=-1", "i=-1", "p=0"}}),
    [](const ::testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vusk::transfer
