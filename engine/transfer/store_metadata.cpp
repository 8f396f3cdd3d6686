// Named blobs of transfers and items: resume state that the engines park in the database. The
// store never looks inside them.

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

// One row's Data, read on the caller's thread; a missing row is a failure.
errors::Result<std::vector<uint8_t>> loadBlob(storage::Manager& manager, const char* sql,
                                              const std::string& id, const std::string& name) {
  // On a reader: the file tasks read their items' blobs without waiting for the writer's batch.
  std::vector<uint8_t> data;
  auto err = manager.Read([&](Tx& tx) -> WorkResult {
    if (auto f = tx.QueryRow(sql, id, name).Scan(data)) {
      return failedWork(DBError("scan failed", f, errors::kCodeQuery));
    }
    return {};
  });
  if (err) return err;
  return data;
}

}  // namespace

errors::ErrorPtr Storage::SaveTransferMetadata(const std::string& transferID, const std::string& name,
                                               const std::vector<uint8_t>& data) {
  return execJob(storageManager_, "REPLACE INTO TransferMetadata (TransferID, Name, Data) VALUES (?, ?, ?)",
                 {transferID, name, data}, "insert failed", errors::kCodeInsert);
}

errors::Result<std::vector<uint8_t>> Storage::LoadTransferMetadata(const std::string& transferID,
                                                                   const std::string& name) {
  return loadBlob(storageManager_, "SELECT Data FROM TransferMetadata WHERE TransferID=? AND Name=?",
                  transferID, name);
}

errors::ErrorPtr Storage::deleteTransferMetadata(Tx& tx, const std::string& transferID,
                                                 const std::string& name) {
  return execStatement(tx, "DELETE FROM TransferMetadata WHERE TransferID=? AND Name=?", {transferID, name},
                       "delete failed", errors::kCodeDelete);
}

errors::ErrorPtr Storage::DeleteTransferMetadata(const std::string& transferID, const std::string& name) {
  return writeJob(storageManager_, [&](Tx& tx) { return deleteTransferMetadata(tx, transferID, name); });
}

errors::ErrorPtr Storage::saveTransferItemMetadata(Tx& tx, const std::string& transferID,
                                                   const std::string& itemID, const std::string& name,
                                                   const std::vector<uint8_t>& data) {
  // Keyed by item and name alone: another transfer id replaces the row's transfer id. A row
  // written again is changed in place, where a REPLACE would delete it and insert it anew in
  // the table and each of its four indexes.
  return execStatement(
      tx,
      "INSERT INTO TransferItemMetadata (TransferID, ItemID, Name, Data) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (ItemID, Name) DO UPDATE SET TransferID=excluded.TransferID, "
      "Data=excluded.Data",
      {transferID, itemID, name, data}, "insert failed", errors::kCodeInsert);
}

errors::ErrorPtr Storage::SaveTransferItemMetadata(const std::string& transferID, const std::string& itemID,
                                                   const std::string& name,
                                                   const std::vector<uint8_t>& data) {
  return writeJob(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    return saveTransferItemMetadata(tx, transferID, itemID, name, data);
  });
}

errors::Result<std::vector<uint8_t>> Storage::LoadTransferItemMetadata(const std::string& itemID,
                                                                       const std::string& name) {
  return loadBlob(storageManager_, "SELECT Data FROM TransferItemMetadata WHERE ItemID=? AND Name=?", itemID,
                  name);
}

errors::Result<std::set<std::string>> Storage::TransferItemsWithMetadata(
    const std::vector<std::string>& itemIDs, const std::string& name) {
  std::set<std::string> held;
  auto err = storageManager_.Read([&](Tx& tx) -> WorkResult {
    for (const std::string& id : itemIDs) {
      int64_t one = 0;
      auto f =
          tx.QueryRow("SELECT 1 FROM TransferItemMetadata WHERE ItemID=? AND Name=?", id, name).Scan(one);
      if (!f) {
        held.insert(id);
      } else if (f != storage::ErrNoRows()) {
        return failedWork(DBError("scan failed", f, errors::kCodeQuery));
      }
    }
    return {};
  });
  if (err) return err;
  return held;
}

errors::ErrorPtr Storage::deleteTransferItemMetadata(Tx& tx, const std::string& itemID,
                                                     const std::string& name) {
  return execStatement(tx, "DELETE FROM TransferItemMetadata WHERE ItemID=? AND Name=?", {itemID, name},
                       "delete failed", errors::kCodeDelete);
}

errors::ErrorPtr Storage::DeleteTransferItemMetadata(const std::string& itemID, const std::string& name) {
  return writeJob(storageManager_, [&](Tx& tx) { return deleteTransferItemMetadata(tx, itemID, name); });
}

}  // namespace vusk::transfer
