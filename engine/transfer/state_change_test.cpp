/*
 * Checks the operations that change a transfer and its items, with a scripted writer in the
 * store's place. The writer keeps a copy of the last change and a count of calls, and answers with
 * success or a chosen error. The first test runs a table of operations and compares what the
 * upload and the item hold afterwards; the second reads the rows handed to the writer. Both go
 * through a stored and a refused round, since the operations differ in whether memory follows a
 * refusal.
 */
#include "engine/transfer/state_change.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/transfer/upload.h"
#include "pkg/errors/codes.h"

namespace vusk::transfer {
namespace {

// Stores nothing: answers each change with fail (null: stored) and counts the changes.
class ScriptedWriter final : public StateWriter {
 public:
  explicit ScriptedWriter(errors::ErrorPtr fail) : fail_(std::move(fail)) {}
  ChangeFailure ApplyStateChange(const StateChange& change) override {
    ++changes;
    // A copy, because the change belongs to the operation and may be gone once it returns. It is
    // taken before the answer, so refused changes can be inspected too.
    last = change;
    if (fail_) return {ChangeStep::kState, fail_};
    return {};
  }
  int changes = 0;
  StateChange last;

 private:
  errors::ErrorPtr fail_;
};

// What the operations may alter in memory, as one value. The case table and Read fill it by
// position, so a new or moved field has to be matched in both.
struct Memory {
  State transferState;
  errors::ErrorPtr transferError;
  int32_t rank;
  State itemState;
  errors::ErrorPtr itemError;
};

Memory Read(const Upload& upload, const Item& item) {
  return {upload.State(), upload.Error(), upload.FIFORank(), item.State(), item.Error()};
}

void ExpectMemory(const Memory& got, const Memory& want, const std::string& what) {
  EXPECT_EQ(got.transferState, want.transferState) << what;
  EXPECT_EQ(got.transferError, want.transferError) << what;
  EXPECT_EQ(got.rank, want.rank) << what;
  EXPECT_EQ(got.itemState, want.itemState) << what;
  EXPECT_EQ(got.itemError, want.itemError) << what;
}

// Each operation writes its rows as one change; memory follows the rows always, or only when
// they were stored.
TEST(StateChangeOperations, SetMemoryAfterTheOneChange) {
  const errors::ErrorPtr before = errors::New("earlier failure", errors::kCodeFatalTransfer);
  // Serves twice: as the error handed to the failing operations and as the store's answer in the
  // refused round. In the stored round f.err is expected to be null, so an operation that returned
  // its own argument would be noticed.
  const errors::ErrorPtr failure = errors::New("disk full", errors::kCodeFatalTransfer);
  using Op = std::function<ChangeFailure(StateWriter&, Upload&, const ItemPtr&)>;
  // start is set before the operation runs; stored is the memory expected once the rows are in.
  // Values an operation must leave alone are repeated in stored, which is how they get checked.
  struct Case {
    std::string name;
    Memory start;
    Op op;
    Memory stored;
    bool setOnFailure;  // memory takes the change even when the store refused it
  };
  // The ranks are part of the check: FailItem takes 2 to -1, FailItemAlone leaves 2 as it is, and
  // ClearError starts at -1 and stays there, so clearing an error gives no rank back.
  const std::vector<Case> cases = {
      {"FailItem",
       {State::kTransferring, nullptr, 2, State::kTransferring, nullptr},
       [&](StateWriter& w, Upload& u, const ItemPtr& i) { return FailItem(w, u, i.get(), failure); },
       {State::kError, failure, -1, State::kError, failure},
       true},
      {"FailItem without an item",
       {State::kTransferring, nullptr, 2, State::kTransferring, nullptr},
       [&](StateWriter& w, Upload& u, const ItemPtr&) { return FailItem(w, u, nullptr, failure); },
       {State::kError, failure, -1, State::kTransferring, nullptr},
       true},
      {"ClearError",
       {State::kError, before, -1, State::kError, before},
       [](StateWriter& w, Upload& u, const ItemPtr& i) { return ClearError(w, u, {i}); },
       {State::kPaused, nullptr, -1, State::kPaused, nullptr},
       false},
      {"SetStatesWhenStored clearing errors",
       {State::kError, before, -1, State::kError, before},
       [](StateWriter& w, Upload& u, const ItemPtr& i) {
         return SetStatesWhenStored(w, u, {i}, State::kTransferring, true);
       },
       {State::kTransferring, nullptr, -1, State::kTransferring, nullptr},
       false},
      {"SetStatesWhenStored keeping errors",
       {State::kPaused, before, 3, State::kPaused, before},
       [](StateWriter& w, Upload& u, const ItemPtr& i) {
         return SetStatesWhenStored(w, u, {i}, State::kTransferring, false);
       },
       {State::kTransferring, before, 3, State::kTransferring, before},
       false},
      {"SetState",
       {State::kTransferring, nullptr, 3, State::kComplete, nullptr},
       [](StateWriter& w, Upload& u, const ItemPtr&) { return SetState(w, u, State::kIdle); },
       {State::kIdle, nullptr, 3, State::kComplete, nullptr},
       true},
      {"SetItemState",
       {State::kTransferring, nullptr, 3, State::kTransferring, nullptr},
       [](StateWriter& w, Upload&, const ItemPtr& i) { return SetItemState(w, *i, State::kPaused); },
       {State::kTransferring, nullptr, 3, State::kPaused, nullptr},
       true},
      {"FailItemAlone",
       {State::kTransferring, nullptr, 2, State::kTransferring, nullptr},
       [&](StateWriter& w, Upload& u, const ItemPtr& i) { return FailItemAlone(w, u, *i, failure); },
       {State::kTransferring, nullptr, 2, State::kError, failure},
       true},
      {"SetItemStates",
       {State::kTransferring, nullptr, 3, State::kPaused, nullptr},
       [](StateWriter& w, Upload& u, const ItemPtr& i) {
         return SetItemStates(w, u, {i}, State::kTransferring);
       },
       {State::kTransferring, nullptr, 3, State::kTransferring, nullptr},
       true},
      {"CompleteItem",
       {State::kTransferring, nullptr, 2, State::kTransferring, nullptr},
       [](StateWriter& w, Upload& u, const ItemPtr& i) { return CompleteItem(w, u, i, {"entry"}, true); },
       {State::kTransferring, nullptr, 2, State::kComplete, nullptr},
       false},
  };
  for (const Case& c : cases) {
    for (bool refused : {false, true}) {
      const std::string what = c.name + (refused ? ", refused" : ", stored");
      UploadPtr shared =
          std::make_shared<Upload>(UploadParams{.uploadID = "u1", .name = "Package", .chunkSize = 100});
      Upload& upload = *shared;
      ItemPtr item =
          NewItem("i1", "/src/a", "a", "", c.start.itemState, base::Time(), std::string(kFileKindFile), 10);
      // Added before the start values are set, so nothing that adding may do to the transfer shows
      // up in the comparison. The case without an item has it too: its unchanged state shows that
      // the operation left it alone.
      ASSERT_EQ(upload.AddItem(item), nullptr);
      upload.SetState(c.start.transferState);
      upload.SetError(c.start.transferError);
      upload.SetFIFORank(c.start.rank);
      item->SetError(c.start.itemError);
      ScriptedWriter writer(refused ? failure : nullptr);
      // The operations expect the caller to hold both locks. The guards live to the end of the
      // round, so the reads after the operation happen under them too.
      StateGuard uploadGuard = upload.GuardState();
      StateGuard itemGuard = item->GuardState();

      ChangeFailure f = c.op(writer, upload, item);

      // One call in the refused round as well: an operation neither retries nor falls back to a
      // second write.
      EXPECT_EQ(writer.changes, 1) << what;
      EXPECT_EQ(f.err, refused ? failure : nullptr) << what;
      // When refused, SetState still leaves the transfer idle, since its setOnFailure is true,
      // while ClearError leaves its start: kError, the earlier error and -1.
      ExpectMemory(Read(upload, *item), !refused || c.setOnFailure ? c.stored : c.start, what);
    }
  }
}

// The rows each item operation hands the store, and the memory it sets only once they are in.
TEST(StateChangeOperations, ItemOperationsWriteTheirRows) {
  const errors::ErrorPtr failure = errors::New("disk full", errors::kCodeFatalTransfer);
  // One item passes through the operations in turn, so later steps meet what earlier ones left:
  // CompleteItem runs on an item that has just been failed.
  for (bool refused : {false, true}) {
    const std::string what = refused ? "refused" : "stored";
    UploadPtr upload = std::make_shared<Upload>(UploadParams{.uploadID = "u1", .name = "Package"});
    ItemPtr item =
        NewItem("i1", "/src/a", "a", "", State::kTransferring, base::Time(), std::string(kFileKindFile), 10);
    ItemPtr empty =
        NewItem("i2", "/src/b", "b", "", State::kTransferring, base::Time(), std::string(kFileKindFile), 0);
    ScriptedWriter writer(refused ? failure : nullptr);
    StateGuard itemGuard = item->GuardState();

    ASSERT_EQ(FailItemAlone(writer, *upload, *item, failure).err, refused ? failure : nullptr) << what;
    ASSERT_EQ(writer.last.items.size(), 1u) << what;
    EXPECT_EQ(writer.last.transferID, "u1") << what;
    // No value means the column is left as it is, which differs from a null error, the request to
    // clear it. The transfer's row therefore keeps its state and error.
    EXPECT_FALSE(writer.last.state.has_value()) << what;
    EXPECT_FALSE(writer.last.error.has_value()) << what;
    EXPECT_EQ(writer.last.items[0].state, State::kError) << what;
    EXPECT_EQ(writer.last.items[0].error, failure) << what;

    EXPECT_EQ(CompleteItem(writer, *upload, item, {"a", "b"}, true).err, refused ? failure : nullptr) << what;
    ASSERT_EQ(writer.last.items.size(), 1u) << what;
    // A reference into writer.last, which the next change overwrites, so its checks come before
    // the next operation.
    const ItemChange& done = writer.last.items[0];
    EXPECT_EQ(done.state, State::kComplete) << what;
    // Both ends are included: 10 bytes give 0 to 9.
    EXPECT_EQ(done.savedRange, (chunks::Chunk{0, 9})) << what;
    EXPECT_EQ(done.dropMetadata, (std::vector<std::string>{"a", "b"})) << what;
    EXPECT_EQ(done.verify, item) << what;
    // The item was failed just above, yet completing it asks for no change of the stored error.
    EXPECT_FALSE(done.error.has_value()) << what;
    // A zero-byte file has no range to record.
    EXPECT_EQ(CompleteItem(writer, *upload, empty, {}, false).err, refused ? failure : nullptr) << what;
    EXPECT_FALSE(writer.last.items[0].savedRange.has_value()) << what;
    EXPECT_EQ(writer.last.items[0].verify, nullptr) << what;
    EXPECT_EQ(empty->State(), refused ? State::kTransferring : State::kComplete) << what;

    ASSERT_EQ(RecordItemFile(writer, *upload, *item,
                             {.fileID = "f1", .path = "/dst/a.tmp", .saveMetadata = {{"identity", {1, 2}}}})
                  .err,
              refused ? failure : nullptr)
        << what;
    const ItemChange& file = writer.last.items[0];
    EXPECT_EQ(file.fileID, "f1") << what;
    EXPECT_EQ(file.path, "/dst/a.tmp") << what;
    ASSERT_EQ(file.saveMetadata.size(), 1u) << what;
    EXPECT_EQ(file.saveMetadata[0].first, "identity") << what;
    EXPECT_FALSE(file.state.has_value()) << what;
    EXPECT_EQ(item->Path(), refused ? "/src/a" : "/dst/a.tmp") << what;
    EXPECT_EQ(item->FileID(), refused ? "" : "f1") << what;

    // Many items' states go as one change; none make no write.
    const int before = writer.changes;
    // Null in the refused round as well: with no items the writer is not called, so it cannot
    // refuse.
    EXPECT_EQ(SetItemStates(writer, *upload, {}, State::kTransferring).err, nullptr) << what;
    EXPECT_EQ(writer.changes, before) << what;
    EXPECT_EQ(SetItemStates(writer, *upload, {item, empty}, State::kPaused).err, refused ? failure : nullptr)
        << what;
    EXPECT_EQ(writer.changes, before + 1) << what;
    ASSERT_EQ(writer.last.items.size(), 2u) << what;
    EXPECT_EQ(writer.last.items[1].itemID, "i2") << what;
    EXPECT_EQ(writer.last.items[1].state, State::kPaused) << what;
    EXPECT_FALSE(writer.last.state.has_value()) << what;
  }
}

}  // namespace
}  // namespace vusk::transfer
