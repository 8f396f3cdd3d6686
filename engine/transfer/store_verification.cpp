// Records of hash-verified ranges, and the verified flags of items, uploads and downloads that
// they lead to.

#include "engine/transfer/storage.h"
#include "engine/transfer/store_statements.h"
#include "pkg/errors/codes.h"
#include "pkg/storage/migrate.h"

namespace vusk::transfer {

using storage::DBError;
using storage::Tx;
using storage::Value;
using storage::WorkResult;

namespace {

// Counts the transfer's unverified file items (skipSkipped: leaving out those in state "skip")
// and, with none left, sets the flag in the table and then in memory.
errors::ErrorPtr verifyTransferHashes(Tx& tx, TransferRecord& transfer, const char* update,
                                      bool skipSkipped) {
  std::string sql = "SELECT COUNT(*) FROM TransferItems WHERE TransferID=? AND FileKind=? AND Verified=?";
  std::vector<Value> args = {transfer.ID(), std::string(kFileKindFile), int64_t{0}};
  // The extra condition and its argument are appended as a pair, since values bind to the question
  // marks in order: three without skipSkipped, four with it.
  if (skipSkipped) {
    sql += " AND State<>?";
    args.emplace_back(std::string(String(State::kSkip)));
  }
  int64_t unverified = 0;
  if (auto f = storage::Row(tx.QueryValues(sql, args)).Scan(unverified)) {
    return DBError("query failed", f, errors::kCodeQuery);
  }
  // Files still unverified are no failure: the result is null and the flag stays as it was, so a
  // caller that needs the outcome reads Verified().
  if (unverified > 0) return nullptr;
  if (auto e =
          execStatement(tx, update, {transfer.ID()}, "failed to update verified flag", errors::kCodeUpdate)) {
    return e;
  }
  // Set while the transaction is still open; it stays set if the commit then fails.
  transfer.SetVerified(true);
  return nullptr;
}

}  // namespace

errors::ErrorPtr Storage::saveHashVerifiedChunk(Tx& tx, const std::string& itemID,
                                                const chunks::Chunk& chunk) {
  // REPLACE lets a range be saved again: recording 0..99 twice for one item leaves a single row.
  return execStatement(
      tx, "REPLACE INTO TransferChunksVerified (ItemID, ChunkStart, ChunkEnd) VALUES (?, ?, ?)",
      {itemID, chunk.Start, chunk.End}, "failed to save verified transfer chunk", errors::kCodeInsert);
}

errors::ErrorPtr Storage::SaveHashVerifiedChunk(const std::string& itemID, const chunks::Chunk& chunk) {
  return writeJob(storageManager_, [&](Tx& tx) { return saveHashVerifiedChunk(tx, itemID, chunk); });
}

// Looks for a row with these very bounds, so with only 0..99 saved, a question about 0..49 is
// answered false although those bytes lie within it.
errors::Result<bool> Storage::IsChunkHashVerified(const std::string& itemID, const chunks::Chunk& chunk) {
  int64_t found = 0;
  auto err = storageManager_.AsyncJob([&](Tx& tx) -> WorkResult {
    if (auto f = tx.QueryRow("SELECT EXISTS (SELECT 1 FROM TransferChunksVerified WHERE ItemID=? AND "
                             "ChunkStart=? AND ChunkEnd=?)",
                             itemID, chunk.Start, chunk.End)
                     .Scan(found)) {
      return failedWork(DBError("query failed", f, errors::kCodeQuery));
    }
    return {};
  });
  if (err) return {false, err};
  return found > 0;
}

errors::Result<std::unique_ptr<chunks::ChunkSet>> Storage::getCompleteChunkVerificationSet(
    Tx& tx, const ItemPtr& item) {
  auto set = chunks::NewChunkSet({});
  auto rows = tx.Query("SELECT ChunkStart, ChunkEnd FROM TransferChunksVerified WHERE ItemID=?", item->ID());
  if (rows.Err()) return DBError("verified chunks query failed", rows.Err(), errors::kCodeQuery);
  while (rows.Next()) {
    chunks::Chunk chunk;
    if (auto f = rows.Scan(chunk.Start, chunk.End)) return DBError("scan row", f, errors::kCodeQuery);
    // The set joins ranges that touch, in whatever order the rows come: 50..99 followed by 0..49
    // ends as one range of 100 bytes.
    set->AddChunk(chunk);
  }
  // Next() also stops on a failure, and a set built from part of the rows must not pass for the
  // full one.
  if (rows.Err()) return DBError("verified chunks query failed", rows.Err(), errors::kCodeQuery);
  return set;
}

errors::Result<std::function<void()>> Storage::verifyTransferItemHashes(Tx& tx, const ItemPtr& item) {
  auto [set, err] = getCompleteChunkVerificationSet(tx, item);
  if (err) return {nullptr, err};
  // A file passes only with one unbroken range of its exact size. With a size of 100, 0..49 and
  // 60..99 fail on Length 2, and 0..89 fails on Size 90; a size of 0 passes with no ranges. Other
  // kinds skip this check.
  if (item->FileKind() == kFileKindFile && (set->Length() > 1 || set->Size() != item->Size())) {
    return {nullptr, errors::New("verified chunk set is not complete", errors::kCodeChunkSetIncomplete)};
  }
  if (auto e = markTransferItemVerified(tx, item->ID())) return {nullptr, e};
  item->SetVerified(true);
  std::function<void()> undo = [item] { item->SetVerified(false); };
  // The ranges are dropped once the flag is set, so a second check of a nonempty file finds an
  // empty set and fails as incomplete.
  if (auto e = execStatement(tx, "DELETE FROM TransferChunksVerified WHERE ItemID=?", {item->ID()},
                             "failed to cleanup chunk verifications", errors::kCodeInsert)) {
    return {undo, e};
  }
  return {undo, nullptr};
}

errors::ErrorPtr Storage::VerifyTransferItemHashes(const ItemPtr& item) {
  return storageManager_.QueueAndWait([&](Tx& tx) -> WorkResult {
    auto [undo, e] = verifyTransferItemHashes(tx, item);
    // The job gets undo beside the error, because rolling back the transaction cannot reset the
    // item's flag in memory.
    return {e, undo};
  });
}

errors::ErrorPtr Storage::VerifyDownloadHashes(const DownloadPtr& download) {
  if (download->Verified()) return nullptr;
  return storageManager_.AsyncJob([&](Tx& tx) -> WorkResult {
    return failedWork(
        verifyTransferHashes(tx, *download, "UPDATE Downloads SET Verified=TRUE WHERE TransferID=?", true));
  });
}

// Works in a transaction the caller has open. Unlike the download check it counts files in state
// skip, so one such unverified file keeps the upload unverified.
errors::ErrorPtr Storage::verifyUploadHashes(Tx& tx, const UploadPtr& upload) {
  if (upload->Verified()) return nullptr;
  return verifyTransferHashes(tx, *upload, "UPDATE Uploads SET Verified=TRUE WHERE TransferID=?", false);
}

}  // namespace vusk::transfer
