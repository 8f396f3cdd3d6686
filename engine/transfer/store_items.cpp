// Item rows, stored ranges, chunk completions, batched download progress and FIFO ranks.

#include <memory>

#include "engine/transfer/events.h"
#include "engine/transfer/storage.h"
#include "engine/transfer/store_statements.h"
#include "pkg/chunks/chunk.h"
#include "pkg/errors/codes.h"
#include "pkg/storage/migrate.h"

namespace vusk::transfer {

using storage::DBError;
using storage::Tx;
using storage::Value;
using storage::WorkResult;

// Runs inside the caller's transaction and stops at the first row that fails, handing that error
// back so the caller decides the fate of the rows already written. It is a plain INSERT, so it
// does not update a row that is already there.
errors::ErrorPtr Storage::saveTransferItemInfos(Tx& tx, const std::string& transferID,
                                                const std::vector<ItemPtr>& items) {
  for (const ItemPtr& item : items) {
    // Declared outside the block so that the item's lock is held just while the ranges are
    // serialised and is released before the getters and the SQL below run.
    std::string progress;
    {
      // Every saved range as the set holds it, not clipped to the size.
      std::lock_guard lock(item->dataLock_);
      progress = chunks::MarshalChunks(item->progress_.Chunks());
    }
    // Read once, so that the code and the text stored below describe the same error even if the
    // item's error changes meanwhile.
    const errors::ErrorPtr itemErr = item->Error();
    // The twelve bound values must stay in the order of the twelve named columns. Verified is not
    // among them, so a new row gets whatever the schema gives that column.
    if (auto e = execStatement(
            tx,
            "INSERT INTO TransferItems (TransferID, ItemID, State, Path, PackagePath, FileID, "
            "ModTime, FileKind, Size, ErrorCode, ErrorText, Progress) VALUES (?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?)",
            {transferID, item->ID(), std::string(String(item->State())), item->Path(), item->PackagePath(),
             item->FileID(), storage::ToValue(item->ModTime()), item->FileKind(), item->Size(),
             errorCodeOf(itemErr), errorTextOf(itemErr), progress},
            "write transfer item info", errors::kCodeInsert)) {
      return e;
    }
  }
  return nullptr;
}

// Writes all the rows in one job; an empty list succeeds without queueing one. The lambda holds
// its arguments by reference, so it relies on the job having finished before writeJob returns.
errors::ErrorPtr Storage::SaveTransferItemInfos(const TransferPtr& transfer,
                                                const std::vector<ItemPtr>& items) {
  if (items.empty()) return nullptr;
  return writeJob(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    return saveTransferItemInfos(tx, transfer->ID(), items);
  });
}

// Single columns.

namespace {

// What an item's event names of its row: its transfer, its path and the transfer's direction.
constexpr const char* kToldItem =
    "TransferID, Path, EXISTS (SELECT 1 FROM Uploads u WHERE u.TransferID = TransferItems.TransferID)";

}  // namespace

// The UPDATE itself returns what the event needs, so no second query has to find the item's
// transfer, path and direction.
errors::ErrorPtr Storage::updateTransferItemState(Tx& tx, const std::string& itemID, State state) {
  ToldItem told{.id = itemID};
  bool found = false;
  // The last three arguments receive the RETURNING columns in the order of kToldItem: TransferID,
  // Path, then the EXISTS result as the upload flag. Changing that list means changing these
  // outputs in every caller that uses it.
  auto err =
      changeRow(tx, std::string("UPDATE TransferItems SET State=? WHERE ItemID=? RETURNING ") + kToldItem,
                {std::string(String(state)), itemID}, "failed to update transfer item state",
                errors::kCodeUpdate, found, told.transferID, told.path, told.upload);
  // An ItemID that matches no row leaves found false and raises no event. A move to kError is
  // written but not told here; updateTransferItemError raises the event for a failure, because it
  // has the error to send along.
  if (found && state != State::kError) TellItemState(told, state);
  return err;
}

// Marks the item complete and, in the same UPDATE, writes whichever extras are set; a column whose
// extra is unset keeps its value. With ranges and verified set but no path, the statement reads
// SET State=?, Progress=?, Verified=TRUE WHERE ItemID=?, bound to the state, the ranges and the
// item ID.
errors::ErrorPtr Storage::completeTransferItem(Tx& tx, const std::string& itemID,
                                               const ItemCompletion& with) {
  std::string sql = "UPDATE TransferItems SET State=?";
  // Each placeholder added to the SQL needs its value appended here at the same step, since
  // binding goes by position. Verified=TRUE is a literal and so adds no value, and itemID must go
  // in last.
  std::vector<storage::Value> args{std::string(String(State::kComplete))};
  if (with.ranges) {
    sql += ", Progress=?";
    args.emplace_back(*with.ranges);
  }
  if (with.verified) sql += ", Verified=TRUE";
  if (with.path) {
    sql += ", Path=?";
    args.emplace_back(*with.path);
  }
  // RETURNING reads the row after the update, so when a new path is given the event carries that
  // one rather than the old.
  sql += " WHERE ItemID=? RETURNING ";
  sql += kToldItem;
  args.emplace_back(itemID);
  ToldItem told{.id = itemID};
  bool found = false;
  auto err = changeRow(tx, sql, args, "failed to update transfer item state", errors::kCodeUpdate, found,
                       told.transferID, told.path, told.upload);
  if (found) TellItemState(told, State::kComplete);
  return err;
}

// The capitalised form queues a job of its own. The lower-case form of the same name works in a Tx
// the caller already holds, which lets several changes share one transaction.
errors::ErrorPtr Storage::UpdateTransferItemState(const std::string& itemID, State state) {
  return writeJob(storageManager_, [&](Tx& tx) { return updateTransferItemState(tx, itemID, state); });
}

// Writes the error columns and leaves State alone, so a caller that wants both changed must also
// call updateTransferItemState.
errors::ErrorPtr Storage::updateTransferItemError(Tx& tx, const std::string& itemID,
                                                  const errors::ErrorPtr& err) {
  ToldItem told{.id = itemID};
  bool found = false;
  auto failed = changeRow(
      tx,
      std::string("UPDATE TransferItems SET ErrorCode=?, ErrorText=? WHERE ItemID=? RETURNING ") + kToldItem,
      {errorCodeOf(err), errorTextOf(err), itemID}, "failed to update transfer item error",
      errors::kCodeUpdate, found, told.transferID, told.path, told.upload);
  // A null err still overwrites both error columns, but there is then no failure to tell, so no
  // event is raised.
  if (found && err) TellItemError(told, err);
  return failed;
}

errors::ErrorPtr Storage::UpdateTransferItemError(const std::string& itemID,
                                                  const errors::ErrorPtr& itemErr) {
  return writeJob(storageManager_, [&](Tx& tx) { return updateTransferItemError(tx, itemID, itemErr); });
}

// Unlike a path given to completeTransferItem, this change returns no row data and raises no
// event.
errors::ErrorPtr Storage::updateTransferItemPath(Tx& tx, const std::string& itemID, const std::string& path) {
  return execStatement(tx, "UPDATE TransferItems SET Path=? WHERE ItemID=?", {path, itemID},
                       "failed to update transfer item path", errors::kCodeUpdate);
}

errors::ErrorPtr Storage::markTransferItemVerified(Tx& tx, const std::string& itemID) {
  return execStatement(tx, "UPDATE TransferItems SET Verified=TRUE WHERE ItemID=?", {itemID},
                       "failed to update verified flag", errors::kCodeUpdate);
}

errors::ErrorPtr Storage::UpdateTransferItemPath(const std::string& itemID, const std::string& path) {
  return writeJob(storageManager_, [&](Tx& tx) { return updateTransferItemPath(tx, itemID, path); });
}

errors::ErrorPtr Storage::updateTransferItemPackagePath(Tx& tx, const std::string& itemID,
                                                        const std::string& packagePath) {
  return execStatement(tx, "UPDATE TransferItems SET PackagePath=? WHERE ItemID=?", {packagePath, itemID},
                       "failed to update transfer item package path", errors::kCodeUpdate);
}

errors::ErrorPtr Storage::UpdateTransferItemFileID(const std::string& itemID, const std::string& fileID) {
  return execJob(storageManager_, "UPDATE TransferItems SET FileID=? WHERE ItemID=?", {fileID, itemID},
                 "failed to update transfer item fileID", errors::kCodeUpdate);
}

errors::ErrorPtr Storage::UpdateTransferItemSize(const std::string& itemID, int64_t size) {
  return execJob(storageManager_, "UPDATE TransferItems SET Size=? WHERE ItemID=?", {size, itemID},
                 "failed to update transfer item size", errors::kCodeUpdate);
}

// Replaces the whole Progress column without merging it with what is stored. The data must be text
// that UnmarshalChunks can read, because storedRanges parses it on the next chunk update.
errors::ErrorPtr Storage::saveTransferItemProgress(Tx& tx, const std::string& data,
                                                   const std::string& itemID) {
  return execStatement(tx, "UPDATE TransferItems SET Progress=? WHERE ItemID=?", {data, itemID},
                       "failed to save transfer item progress", errors::kCodeUpdate);
}

errors::ErrorPtr Storage::SaveTransferItemProgress(
    const std::string& itemID, const std::optional<std::vector<chunks::Chunk>>& progress) {
  // Serialised before the job is queued, so the row gets the ranges as they were at the call.
  // Absent progress is stored as the text null, not as an SQL NULL, so storedRanges can still scan
  // the column into a string.
  const std::string data = progress ? chunks::MarshalChunks(*progress) : "null";
  return writeJob(storageManager_, [&](Tx& tx) { return saveTransferItemProgress(tx, data, itemID); });
}

// Stored ranges.

namespace {

// The item's stored ranges as a set; an item with no row has none.
errors::Result<std::unique_ptr<chunks::ChunkSet>> storedRanges(Tx& tx, const std::string& itemID) {
  std::string stored;
  auto f = tx.QueryRow("SELECT Progress FROM TransferItems WHERE ItemID=?", itemID).Scan(stored);
  // A missing row is not treated as a failure. The UPDATE in updateTransferItemChunk then matches
  // nothing, so a chunk added for an unknown item is not stored.
  if (f == storage::ErrNoRows()) {
    stored.clear();
  } else if (f) {
    return DBError("progress scan failed", f, errors::kCodeTransaction);
  }
  std::vector<chunks::Chunk> list;
  // Text that does not parse is an error rather than an empty set; otherwise the next write would
  // replace the stored ranges with just the new chunk.
  if (auto f2 = chunks::UnmarshalChunks(stored, list)) {
    return DBError("failed to unmarshal json progress", f2, errors::kCodeTransaction);
  }
  return chunks::NewChunkSet(std::move(list));
}

}  // namespace

// Works out what Progress would hold with the chunk added, but writes nothing. The text suits the
// ranges of an ItemCompletion, so that the last chunk and the complete state can go into one
// UPDATE.
errors::Result<std::string> Storage::itemRangesWith(Tx& tx, const std::string& itemID,
                                                    const chunks::Chunk& chunk) {
  auto [set, err] = storedRanges(tx, itemID);
  if (err) return err;
  set->AddChunk(chunk);
  return chunks::MarshalChunks(set->GetChunks());
}

// Reads the ranges, lets the operation change the set in memory, then writes the whole set back,
// all in one transaction. If the read or the parse fails, the operation is not run and the column
// stays as it was.
errors::ErrorPtr Storage::updateTransferItemChunk(Tx& tx, const std::string& itemID,
                                                  const std::function<void(chunks::ChunkSet&)>& operation) {
  auto [set, err] = storedRanges(tx, itemID);
  if (err) return err;
  operation(*set);
  return execStatement(tx, "UPDATE TransferItems SET Progress=? WHERE ItemID=?",
                       {chunks::MarshalChunks(set->GetChunks()), itemID},
                       "failed to update item with new progress", errors::kCodeTransaction);
}

errors::ErrorPtr Storage::SaveTransferItemChunk(const std::string& itemID, const chunks::Chunk& chunk) {
  return writeJob(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    return updateTransferItemChunk(tx, itemID, [&](chunks::ChunkSet& s) { s.AddChunk(chunk); });
  });
}

errors::ErrorPtr Storage::ClearTransferItemChunk(const std::string& itemID, const chunks::Chunk& chunk) {
  return writeJob(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    return updateTransferItemChunk(tx, itemID, [&](chunks::ChunkSet& s) { s.RemoveChunk(chunk); });
  });
}

// Both deletes share one job, the item's row first and then its metadata; if the first fails, the
// second is not tried.
errors::ErrorPtr Storage::DeleteTransferItem(const std::string& itemID) {
  return writeJob(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    if (auto e = execStatement(tx, "DELETE FROM TransferItems WHERE ItemID=?", {itemID},
                               "failed to delete transfer item", errors::kCodeDelete)) {
      return e;
    }
    return execStatement(tx, "DELETE FROM TransferItemMetadata WHERE ItemID=?", {itemID},
                         "failed to delete transfer item metadata", errors::kCodeDelete);
  });
}

// Completions: everything of one stretch of work in one transaction.

errors::ErrorPtr Storage::SaveUploadChunkCompletion(const std::string& uploadID, const std::string& itemID,
                                                    const std::string& collName,
                                                    const std::vector<uint8_t>& collData,
                                                    const std::vector<chunks::Chunk>& chunksToSave,
                                                    int64_t totalSavedProgress, bool hashVerified) {
  // The metadata goes first, then the chunks, then the upload's total; the first error ends the
  // job's work. An empty chunksToSave still writes the metadata and the total. The total is stored
  // as the caller gives it and is not worked out from the chunks.
  return writeJob(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    if (auto e = saveTransferItemMetadata(tx, uploadID, itemID, collName, collData)) return e;
    for (const chunks::Chunk& chunk : chunksToSave) {
      // Each chunk reads and rewrites Progress afresh, so the second one builds on what the first
      // wrote earlier in this transaction.
      if (auto e = updateTransferItemChunk(tx, itemID, [&](chunks::ChunkSet& s) { s.AddChunk(chunk); })) {
        return e;
      }
      // The flag covers the whole list: three chunks with it set give three range updates and
      // three hash records, and without it three range updates and no hash records.
      if (!hashVerified) continue;
      if (auto e = saveHashVerifiedChunk(tx, itemID, chunk)) return e;
    }
    return updateUploadProgress(tx, uploadID, totalSavedProgress);
  });
}

errors::ErrorPtr Storage::SaveDownloadChunkCompletion(const std::string& downloadID,
                                                      const std::string& itemID,
                                                      const std::vector<chunks::Chunk>& chunksToSave,
                                                      const std::vector<chunks::Chunk>& validatedChunks,
                                                      int64_t totalSavedProgress) {
  return writeJob(storageManager_, [&](Tx& tx) {
    return saveDownloadChunkCompletion(tx, downloadID, itemID, chunksToSave, validatedChunks,
                                       totalSavedProgress);
  });
}

// The two lists are handled independently. Four chunks to save and one validated chunk give four
// updates of Progress and one hash record; a chunk listed just as validated is not added to
// Progress here.
errors::ErrorPtr Storage::saveDownloadChunkCompletion(Tx& tx, const std::string& downloadID,
                                                      const std::string& itemID,
                                                      const std::vector<chunks::Chunk>& chunksToSave,
                                                      const std::vector<chunks::Chunk>& validatedChunks,
                                                      int64_t totalSavedProgress) {
  for (const chunks::Chunk& chunk : chunksToSave) {
    if (auto e = updateTransferItemChunk(tx, itemID, [&](chunks::ChunkSet& s) { s.AddChunk(chunk); }))
      return e;
  }
  for (const chunks::Chunk& chunk : validatedChunks) {
    if (auto e = saveHashVerifiedChunk(tx, itemID, chunk)) return e;
  }
  return updateDownloadProgress(tx, downloadID, totalSavedProgress);
}

errors::ErrorPtr Storage::SaveDownloadChunkCompletionAndVerify(
    const std::string& downloadID, const ItemPtr& item, const std::vector<chunks::Chunk>& chunksToSave,
    const std::vector<chunks::Chunk>& validatedChunks, int64_t totalSavedProgress,
    errors::ErrorPtr& unverified) {
  // Cleared before the job is queued, so a value left from an earlier call cannot be taken for
  // this one's outcome when the save fails and the verification is skipped.
  unverified = nullptr;
  return storageManager_.QueueAndWait([&](Tx& tx) -> WorkResult {
    // Collects the callbacks that verifyInSavepoint registers. The vector is local to the job, so
    // it is moved into the result and goes to the storage manager together with the error.
    std::vector<std::function<void()>> undos;
    errors::ErrorPtr e = saveDownloadChunkCompletion(tx, downloadID, item->ID(), chunksToSave,
                                                     validatedChunks, totalSavedProgress);
    // Verification comes after the chunk writes and in the same transaction, so it works on the
    // ranges and hash records just saved. It is skipped if saving them failed.
    if (!e) e = verifyInSavepoint(tx, item, unverified, undos);
    return {e, undoAll(std::move(undos))};
  });
}

Storage::BatchProgressErrors Storage::UpdateBatchDownloadProgress(
    const std::map<TransferPtr, BatchProgressItems>& updateMap) {
  // Filled by the job through a reference. This is sound because QueueAndWait blocks until the job
  // is done, so nothing writes to it by the time it is returned.
  BatchProgressErrors result;
  // The job records what failed and always succeeds, so every write that worked is committed.
  // A refused job or a failed commit is not reported, so the job's own result is dropped.
  errors::Ignore(storageManager_.QueueAndWait([&](Tx& tx) -> WorkResult {
    // A failure stays within its own download. If A's total fails, A's items are skipped; if the
    // second of B's three items fails, the first is kept and the third is not tried; C is still
    // written in full.
    for (const auto& [download, items] : updateMap) {
      // The totals here and the item ranges below are read when the job runs, not when the batch
      // was queued, so they include progress made while it waited.
      if (auto e = updateDownloadProgress(tx, download->ID(), download->TotalSavedProgress())) {
        result.downloadErrors[download] = e;
        continue;
      }
      for (const auto& [item, flag] : items) {
        if (auto e = saveTransferItemProgress(tx, chunks::MarshalChunks(item->SavedProgress()), item->ID())) {
          result.itemErrors[download][item] = e;
          break;
        }
      }
    }
    return {};
  }),
                 "what failed is in the result");
  return result;
}

namespace {

// The caller's SQL must take the rank as its first placeholder and the transfer ID as its second.
// All ranks go into one job, which ends at the first failure; an empty map succeeds without
// queueing one.
errors::ErrorPtr saveFIFORanks(storage::Manager& manager, const std::map<std::string, TransferPtr>& transfers,
                               const char* sql, const char* failure) {
  if (transfers.empty()) return nullptr;
  return writeJob(manager, [&](Tx& tx) -> errors::ErrorPtr {
    for (const auto& [id, transfer] : transfers) {
      // The rank the transfer holds now, when the job runs.
      if (auto e = execStatement(tx, sql, {storage::ToValue(transfer->FIFORank()), transfer->ID()}, failure,
                                 errors::kCodeUpdate)) {
        return e;
      }
    }
    return nullptr;
  });
}

}  // namespace

// Uploads and downloads keep their ranks in separate tables, so the two public methods differ just
// in the statement and the failure text they pass on.
errors::ErrorPtr Storage::SaveUploadFIFORanks(const std::map<std::string, TransferPtr>& uploads) {
  return saveFIFORanks(storageManager_, uploads, "UPDATE Uploads SET FIFORank=? WHERE TransferID=?",
                       "failed to update upload fifo rank");
}

errors::ErrorPtr Storage::SaveDownloadFIFORanks(const std::map<std::string, TransferPtr>& downloads) {
  return saveFIFORanks(storageManager_, downloads, "UPDATE Downloads SET FIFORank=? WHERE TransferID=?",
                       "failed to update download fifo rank");
}

}  // namespace vusk::transfer
