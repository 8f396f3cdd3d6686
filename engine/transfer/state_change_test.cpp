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
  ChangeFailure ApplyStateChange(const StateChange&) override {
    ++changes;
    if (fail_) return {ChangeStep::kState, fail_};
    return {};
  }
  int changes = 0;

 private:
  errors::ErrorPtr fail_;
};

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
  const errors::ErrorPtr failure = errors::New("disk full", errors::kCodeFatalTransfer);
  using Op = std::function<ChangeFailure(StateWriter&, Upload&, const ItemPtr&)>;
  struct Case {
    std::string name;
    Memory start;
    Op op;
    Memory stored;
    bool setOnFailure;  // memory takes the change even when the store refused it
  };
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
  };
  for (const Case& c : cases) {
    for (bool refused : {false, true}) {
      const std::string what = c.name + (refused ? ", refused" : ", stored");
      UploadPtr shared =
          std::make_shared<Upload>(UploadParams{.uploadID = "u1", .name = "Package", .chunkSize = 100});
      Upload& upload = *shared;
      ItemPtr item =
          NewItem("i1", "/src/a", "a", "", c.start.itemState, base::Time(), std::string(kFileKindFile), 10);
      ASSERT_EQ(upload.AddItem(item), nullptr);
      upload.SetState(c.start.transferState);
      upload.SetError(c.start.transferError);
      upload.SetFIFORank(c.start.rank);
      item->SetError(c.start.itemError);
      ScriptedWriter writer(refused ? failure : nullptr);
      StateGuard uploadGuard = upload.GuardState();
      StateGuard itemGuard = item->GuardState();

      ChangeFailure f = c.op(writer, upload, item);

      EXPECT_EQ(writer.changes, 1) << what;
      EXPECT_EQ(f.err, refused ? failure : nullptr) << what;
      ExpectMemory(Read(upload, *item), !refused || c.setOnFailure ? c.stored : c.start, what);
    }
  }
}

}  // namespace
}  // namespace vusk::transfer
