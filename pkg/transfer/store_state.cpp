// State changes of a transfer and its items in one transaction.

#include "pkg/errors/codes.h"
#include "pkg/transfer/state_change.h"
#include "pkg/transfer/storage.h"
#include "pkg/transfer/store_statements.h"

namespace vusk::transfer {

using storage::Tx;

namespace {

ChangeStep FirstStep(const StateChange& change) {
  if (!change.items.empty()) {
    const ItemChange& item = change.items.front();
    if (item.error) return ChangeStep::kItemError;
    if (item.state) return ChangeStep::kItemState;
    if (item.savedRange) return ChangeStep::kItemRange;
    return ChangeStep::kItemMetadata;
  }
  return change.error ? ChangeStep::kError : ChangeStep::kState;
}

}  // namespace

ChangeFailure Storage::ApplyStateChange(const StateChange& change) {
  ChangeStep failed = ChangeStep::kNone;
  auto step = [&failed](ChangeStep s, errors::ErrorPtr err) {
    if (err) failed = s;
    return err;
  };
  const char* table = change.upload ? "Uploads" : "Downloads";
  const char* kind = change.upload ? "upload" : "download";
  errors::ErrorPtr err = writeJob(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    for (const ItemChange& item : change.items) {
      if (item.error) {
        if (auto e =
                step(ChangeStep::kItemError,
                     execStatement(tx, "UPDATE TransferItems SET ErrorCode=?, ErrorText=? WHERE ItemID=?",
                                   {errorCodeOf(*item.error), errorTextOf(*item.error), item.itemID},
                                   "failed to update transfer item error", errors::kCodeUpdate))) {
          return e;
        }
      }
      if (item.state) {
        if (auto e = step(ChangeStep::kItemState, updateTransferItemState(tx, item.itemID, *item.state)))
          return e;
      }
      if (item.savedRange) {
        const chunks::Chunk range = *item.savedRange;
        if (auto e = step(
                ChangeStep::kItemRange,
                updateTransferItemChunk(tx, item.itemID, [&](chunks::ChunkSet& s) { s.AddChunk(range); }))) {
          return e;
        }
      }
      for (const std::string& name : item.dropMetadata) {
        if (auto e = step(ChangeStep::kItemMetadata, deleteTransferItemMetadata(tx, item.itemID, name)))
          return e;
      }
    }
    if (change.error) {
      if (auto e = step(
              ChangeStep::kError,
              execStatement(
                  tx,
                  std::string("UPDATE ") + table +
                      " SET ErrorCode=?, ErrorText=?, FIFORank=? WHERE TransferID=?",
                  {errorCodeOf(*change.error), errorTextOf(*change.error), int64_t{-1}, change.transferID},
                  std::string("failed to update ") + kind + " error", errors::kCodeUpdate))) {
        return e;
      }
    }
    if (change.state) {
      if (auto e =
              step(ChangeStep::kState,
                   execStatement(tx, std::string("UPDATE ") + table + " SET State=? WHERE TransferID=?",
                                 {std::string(String(*change.state)), change.transferID},
                                 std::string("failed to update ") + kind + " state", errors::kCodeUpdate))) {
        return e;
      }
    }
    return nullptr;
  });
  // A failure of the job itself is put on the change's first write.
  if (err && failed == ChangeStep::kNone) failed = FirstStep(change);
  return {failed, err};
}

}  // namespace vusk::transfer
