// State changes of a transfer and its items in one transaction.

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
  // Runs one write of the change; a failure names its step and ends the job (undoing the rest).
  auto step = [&failed](ChangeStep s, errors::ErrorPtr err) {
    if (err) failed = s;
    return err;
  };
  const std::string& id = change.transferID;
  errors::ErrorPtr err = writeJob(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    for (const ItemChange& item : change.items) {
      if (item.error) {
        if (auto e = step(ChangeStep::kItemError, updateTransferItemError(tx, item.itemID, *item.error))) return e;
      }
      if (item.state) {
        if (auto e = step(ChangeStep::kItemState, updateTransferItemState(tx, item.itemID, *item.state))) return e;
      }
      if (item.savedRange) {
        const chunks::Chunk range = *item.savedRange;
        auto add = [&](chunks::ChunkSet& s) { s.AddChunk(range); };
        if (auto e = step(ChangeStep::kItemRange, updateTransferItemChunk(tx, item.itemID, add))) return e;
      }
      for (const std::string& name : item.dropMetadata) {
        if (auto e = step(ChangeStep::kItemMetadata, deleteTransferItemMetadata(tx, item.itemID, name))) return e;
      }
    }
    if (change.error) {
      const errors::ErrorPtr& recorded = *change.error;
      if (auto e = step(ChangeStep::kError, change.upload ? updateUploadError(tx, id, recorded)
                                                          : updateDownloadError(tx, id, recorded))) {
        return e;
      }
    }
    if (change.state) {
      if (auto e = step(ChangeStep::kState, change.upload ? updateUploadState(tx, id, *change.state)
                                                          : updateDownloadState(tx, id, *change.state))) {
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
