// The numbered schema steps of the transfer tables; step n brings them from version n - 1 to n.

#include <fmt/format.h>

#include "engine/transfer/storage_helpers.h"
#include "pkg/errors/codes.h"

namespace vusk::transfer {

namespace {

using storage::DBError;
using storage::Tx;

// Each ALTER of a list, failing with its own text.
errors::ErrorPtr AlterAll(Tx& tx, std::initializer_list<std::pair<const char*, const char*>> statements) {
  // The pairs run in list order and the first failure ends the loop; alters already made stay in
  // the transaction until it is rolled back.
  for (auto [sql, failure] : statements) {
    if (auto r = tx.Exec(sql); r.err) return DBError(failure, r.err, errors::kCodeAddColumn);
  }
  return nullptr;
}

errors::ErrorPtr AddTextColumns(Tx& tx, std::initializer_list<std::pair<const char*, const char*>> columns) {
  // Each pair is table, then column. A failure is wrapped with the add-column code, so callers get
  // the same code as from AlterAll.
  for (auto [table, column] : columns) {
    if (auto f = addTextColumn(tx, table, column)) return errors::New(f, errors::kCodeAddColumn);
  }
  return nullptr;
}

errors::ErrorPtr Step1(Tx& tx) {
  // The V1 creators must stay in this step: step 7 reads the old UploadEmptyDirs rows and step 12
  // converts the boolean Directory, so both expect the early table shapes on a new database too.
  for (auto create :
       {createTransferVersionTable, createDownloadsTable, createUploadsTable, createUploadEmptyDirsTableV1,
        createTransferItemsTableV1, createTransferMetadataTable, createTransferItemMetadataTable}) {
    if (auto err = create(tx)) return err;
  }
  return nullptr;
}

// Destination folders were stored without the download's own folder name.
errors::ErrorPtr Step2(Tx& tx) {
  // This cannot be repeated: /a with Name b becomes /a/b, and a second run would give /a/b/b. The
  // stored version number is what keeps it to one run.
  if (auto r = tx.Exec("UPDATE Downloads SET DstFolder=DstFolder || ? || Name", "/"); r.err) {
    return DBError("failed to invalidate bugged download DstFolders", r.err, errors::kCodeUpdate);
  }
  return nullptr;
}

errors::ErrorPtr Step3(Tx& tx) {
  return AddTextColumns(
      tx,
      {{"Uploads", "Source"}, {"Uploads", "SourceID"}, {"Downloads", "Source"}, {"Downloads", "SourceID"}});
}

errors::ErrorPtr Step4(Tx& tx) { return createUploadProgressPublishersTable(tx); }

// Changes rows, not the schema. It needs the metadata tables and both transfer tables, which step
// 1 makes.
errors::ErrorPtr Step5(Tx& tx) { return deleteOrphanedTransferAndItemMetadata(tx); }

errors::ErrorPtr Step6(Tx& tx) { return deleteOrphanedUploadProgressPublishers(tx); }

// The key grows by Name, so two empty folders of one parent can be kept.
errors::ErrorPtr Step7(Tx& tx) {
  // SQLite cannot change a primary key in place, so the rows are held in memory while the table is
  // dropped and made again under the same name. Reading must come before the drop.
  auto [kept, err] = getEmptyDirsAndDropTable(tx);
  if (err) return err;
  if (auto e = createUploadEmptyDirsTableV2(tx)) return e;
  for (const auto& [uploadID, dirs] : kept) {
    for (const EmptyDirectory& d : dirs) {
      auto r = tx.Exec("INSERT INTO UploadEmptyDirs (UploadID, Path, Name, ModTime) VALUES (?, ?, ?, ?)",
                       uploadID, d.Path, d.Name, d.ModTime);
      if (r.err) return DBError("failed to insert old EmptyDir into new table", r.err, errors::kCodeInsert);
    }
  }
  return nullptr;
}

errors::ErrorPtr Step8(Tx& tx) {
  // SQLite reads a double-quoted word that names no column as a string, so existing rows get the
  // text {}, which loads as an empty map and not as no map.
  return AlterAll(tx, {{"ALTER TABLE Downloads ADD Properties TEXT DEFAULT \"{}\"",
                        "failed to add Properties column to Downloads table"},
                       {"ALTER TABLE Uploads ADD Properties TEXT DEFAULT \"{}\"",
                        "failed to add Properties column to Uploads table"}});
}

errors::ErrorPtr Step9(Tx& tx) {
  return AlterAll(tx, {{"ALTER TABLE Downloads ADD Priority INTEGER DEFAULT 0",
                        "failed to add Priority column to Downloads table"},
                       {"ALTER TABLE Uploads ADD Priority INTEGER DEFAULT 0",
                        "failed to add Priority column to Uploads table"}});
}

errors::ErrorPtr Step10(Tx& tx) {
  // 104857600 is 100 * 1024 * 1024. Rows from before this step load with that chunk size.
  return AlterAll(tx, {{"ALTER TABLE Downloads ADD ChunkSize BIGINT DEFAULT 104857600",
                        "failed to add ChunkSize column to Downloads table"},
                       {"ALTER TABLE Uploads ADD ChunkSize BIGINT DEFAULT 104857600",
                        "failed to add ChunkSize column to Uploads table"}});
}

errors::ErrorPtr Step11(Tx& tx) {
  if (auto err = createTransferChunksHashVerifiedTable(tx)) return err;
  // The Verified column put on TransferItems here goes away with the old table in step 12, whose
  // new table has its own, starting at false.
  return AlterAll(tx, {{"ALTER TABLE TransferItems ADD Verified BOOLEAN DEFAULT FALSE",
                        "failed to add Verified column to TransferItems table"},
                       {"ALTER TABLE Downloads ADD Verified BOOLEAN DEFAULT FALSE",
                        "failed to add Verified column to Downloads table"},
                       {"ALTER TABLE Uploads ADD Verified BOOLEAN DEFAULT FALSE",
                        "failed to add Verified column to Uploads table"}});
}

// Directory (a boolean) becomes FileKind (a text), so metadata files can be told apart.
errors::ErrorPtr Step12(Tx& tx) {
  if (auto r = tx.Exec("ALTER TABLE TransferItems RENAME TO TransferItemsOld"); r.err) {
    return DBError("failed to rename old TransferItems table", r.err, errors::kCodeAddColumn);
  }
  // Its index statement finds the old table's index name taken and does nothing.
  if (auto err = createTransferItemsTableV2(tx)) return err;
  if (auto err = migrateDirectoryBooleanToFileKind(tx)) return err;
  // The drop comes after the copy and takes the old index with it, so TransferItems has no named
  // index until step 14.
  if (auto r = tx.Exec("DROP TABLE TransferItemsOld"); r.err) {
    return DBError("failed to drop TransferItemsOld table", r.err, errors::kCodeTransaction);
  }
  return nullptr;
}

errors::ErrorPtr Step13(Tx& tx) {
  // The default is -1 rather than 0, since 0 can be stored as a rank of its own.
  return AlterAll(tx, {{"ALTER TABLE Downloads ADD FIFORank INTEGER DEFAULT -1",
                        "failed to add FIFORank column to Downloads table"},
                       {"ALTER TABLE Uploads ADD FIFORank INTEGER DEFAULT -1",
                        "failed to add FIFORank column to Uploads table"}});
}

errors::ErrorPtr Step14(Tx& tx) {
  // The first entry restores the index lost in step 12; the second makes one index over four
  // columns, in that order.
  for (const char* fields : {"TransferID", "TransferID,State,FileKind,Verified"}) {
    if (auto f = addIndex(tx, "TransferItems", fields)) return errors::New(f, errors::kCodeCreateTable);
  }
  return nullptr;
}

errors::ErrorPtr Step15(Tx& tx) {
  return AddTextColumns(tx, {{"Downloads", "TeamspaceID"}, {"Uploads", "TeamspaceID"}});
}

}  // namespace

const storage::Migrations& migrations() {
  // Built once on the first call, and the reference stays valid until the program ends. A new step
  // takes the next number, because an edit to an old step does not reach databases already past
  // it.
  static const storage::Migrations steps = {
      {1, Step1},   {2, Step2},   {3, Step3},   {4, Step4},   {5, Step5},
      {6, Step6},   {7, Step7},   {8, Step8},   {9, Step9},   {10, Step10},
      {11, Step11}, {12, Step12}, {13, Step13}, {14, Step14}, {15, Step15},
  };
  return steps;
}

}  // namespace vusk::transfer
