// State changes of a transfer and its items in one transaction.

#include "engine/transfer/state_change.h"
#include "engine/transfer/storage.h"
#include "engine/transfer/store_statements.h"

namespace vusk::transfer {

using storage::Tx;

namespace {

// Names a step for a failure that no single write reported. It looks only at the first item, and
// its checks run in the order in which ApplyStateChange writes those fields, so the two should be
// changed together.
ChangeStep FirstStep(const StateChange& change) {
  if (!change.items.empty()) {
    const ItemChange& item = change.items.front();
    if (!item.verifiedRanges.empty()) return ChangeStep::kItemRange;
    if (!item.saveMetadata.empty()) return ChangeStep::kItemMetadata;
    if (item.fileID) return ChangeStep::kItemFileID;
    if (item.path) return ChangeStep::kItemPath;
    if (item.error) return ChangeStep::kItemError;
    if (item.state) return ChangeStep::kItemState;
    if (item.savedRange) return ChangeStep::kItemRange;
    // Reached, for example, by an item that only drops metadata.
    return ChangeStep::kItemMetadata;
  }
  if (change.error) return ChangeStep::kError;
  // Gives kProgress only when the saved progress is all there is; a change with nothing set counts
  // as kState.
  return change.state || !change.savedProgress ? ChangeStep::kState : ChangeStep::kProgress;
}

}  // namespace

// Makes all writes in one queued job and waits for it, which lets the lambdas capture locals by
// reference. Items go first, then the transfer's own row. Hashes that fail to verify do not fail
// the change; they come back in unverified.
ChangeFailure Storage::ApplyStateChange(const StateChange& change) {
  ChangeStep failed = ChangeStep::kNone;
  // Runs one write of the change; a failure names its step and ends the job (undoing the rest).
  auto step = [&failed](ChangeStep s, errors::ErrorPtr err) {
    if (err) failed = s;
    return err;
  };
  const std::string& id = change.transferID;
  errors::ErrorPtr unverified;
  std::vector<std::function<void()>> undos;  // of the verified flags set in memory
  auto write = [&](Tx& tx) -> errors::ErrorPtr {
    for (const ItemChange& item : change.items) {
      for (const chunks::Chunk& range : item.verifiedRanges) {
        if (auto e = step(ChangeStep::kItemRange, saveHashVerifiedChunk(tx, item.itemID, range))) return e;
      }
      if (item.verify) {
        // An error here means that the savepoint itself failed. Bad hashes are put in unverified
        // and the loop goes on.
        if (auto e = step(ChangeStep::kItemState, verifyInSavepoint(tx, item.verify, unverified, undos)))
          return e;
      }
      for (const auto& [name, data] : item.saveMetadata) {
        if (auto e =
                step(ChangeStep::kItemMetadata, saveTransferItemMetadata(tx, id, item.itemID, name, data))) {
          return e;
        }
      }
      if (item.fileID) {
        if (auto e = step(ChangeStep::kItemFileID,
                          execStatement(tx, "UPDATE TransferItems SET FileID=? WHERE ItemID=?",
                                        {*item.fileID, item.itemID}, "failed to update transfer item fileID",
                                        errors::kCodeUpdate))) {
          return e;
        }
      }
      if (item.path) {
        if (auto e = step(ChangeStep::kItemPath, updateTransferItemPath(tx, item.itemID, *item.path)))
          return e;
      }
      if (item.error) {
        if (auto e = step(ChangeStep::kItemError, updateTransferItemError(tx, item.itemID, *item.error)))
          return e;
      }
      // Written after the error, so if both are given this state is the last one set.
      if (item.state) {
        if (auto e = step(ChangeStep::kItemState, updateTransferItemState(tx, item.itemID, *item.state)))
          return e;
      }
      if (item.savedRange) {
        const chunks::Chunk range = *item.savedRange;
        // Adds the range to the item's stored set instead of replacing the set.
        auto add = [&](chunks::ChunkSet& s) { s.AddChunk(range); };
        if (auto e = step(ChangeStep::kItemRange, updateTransferItemChunk(tx, item.itemID, add))) return e;
      }
      // Comes last for the item, so a name that is both saved and dropped ends up dropped.
      for (const std::string& name : item.dropMetadata) {
        if (auto e = step(ChangeStep::kItemMetadata, deleteTransferItemMetadata(tx, item.itemID, name)))
          return e;
      }
    }
    // An optional that holds a pointer: unset skips the write, while set to null passes the null
    // on to be recorded.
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
    if (change.savedProgress) {
      if (auto e = step(ChangeStep::kProgress, change.upload
                                                   ? updateUploadProgress(tx, id, *change.savedProgress)
                                                   : updateDownloadProgress(tx, id, *change.savedProgress))) {
        return e;
      }
    }
    return nullptr;
  };
  auto err = storageManager_.QueueAndWait([&](Tx& tx) -> storage::WorkResult {
    // Has to finish before undos is moved from, since the writes are what fill it.
    errors::ErrorPtr e = write(tx);
    return {e, undoAll(std::move(undos))};
  });
  // A failure of the job itself is put on the change's first write.
  if (err && failed == ChangeStep::kNone) failed = FirstStep(change);
  if (err) return {failed, err};
  return {.unverified = unverified};
}

std::function<void()> Storage::undoAll(std::vector<std::function<void()>> undos) {
  // An empty function tells the writer that there is nothing to undo.
  if (undos.empty()) return nullptr;
  // Run by the writer when the job's writes are not kept.
  return [undos = std::move(undos)] {
    // Newest first, so each undo finds the memory as its own step left it.
    for (auto it = undos.rbegin(); it != undos.rend(); ++it) (*it)();
  };
}

// Verifies inside a savepoint, so that bad hashes take back only what the verification wrote and
// the rest of the transaction stays.
errors::ErrorPtr Storage::verifyInSavepoint(Tx& tx, const ItemPtr& item, errors::ErrorPtr& unverified,
                                            std::vector<std::function<void()>>& undos) {
  auto failed = [](const base::FailurePtr& f) {
    return storage::DBError("failed to verify item hashes", f, errors::kCodeTransaction);
  };
  if (auto r = tx.Exec("SAVEPOINT verify"); r.err) return failed(r.err);
  auto [undo, err] = verifyTransferItemHashes(tx, item);
  if (err) {
    // Run at once and not queued, because the job may still be kept and its undos would then not
    // run.
    if (undo) undo();
    unverified = err;
    if (auto r = tx.Exec("ROLLBACK TO verify"); r.err) return failed(r.err);
  } else if (undo) {
    // Held back until the job ends, as a later write can still undo the transaction.
    undos.push_back(std::move(undo));
  }
  // Needed on both paths: in SQLite, ROLLBACK TO reverts the writes but leaves the savepoint open.
  if (auto r = tx.Exec("RELEASE verify"); r.err) return failed(r.err);
  return nullptr;
}

}  // namespace vusk::transfer
