// Table creation, indexes, added columns, the copy routines of the schema steps, and the row
// readers of the loaders.

#include "engine/transfer/storage_helpers.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/transfer/storage.h"
#include "pkg/base/text.h"
#include "pkg/chunks/chunk.h"
#include "pkg/errors/codes.h"

namespace vusk::transfer {

using storage::DBError;
using storage::Tx;

// Builds the SQLite tables that hold transfers, carries old rows over to newer layouts, and turns
// stored rows back into uploads and downloads. The create and copy routines work on the caller's
// transaction and return the first failure, leaving the fate of the transaction to the caller. On
// loading, a row reader fills a plain row struct in column-list order, a parse routine converts it
// and reads the child tables when items are wanted, and fillRecord puts the result into the
// record. The parse routines then reconcile the row with its items: size and progress summed from
// the items replace the stored ones, and the item states can change the transfer's state. Without
// items, one flag column decides whether a single item's error is fetched.
storage::VersionTable transferVersionTable() {
  return storage::VersionTable::For("transfer", "TransferVersion", kTransferDBVersion,
                                    "transfer tables have already been updated past the desired version");
}

// Only commas are replaced for the index name, so the list must be written without spaces: "A,B"
// on T gives ix_T_A_B, while "A, B" would put a space into the name and the statement would not
// parse. Table and column names are pasted into the SQL text because identifiers cannot be bound
// as parameters.
base::FailurePtr addIndex(Tx& tx, const std::string& table, const std::string& fields) {
  std::string name = fields;
  std::replace(name.begin(), name.end(), ',', '_');
  // IF NOT EXISTS goes by the index name alone: an index already carrying this name is kept as it
  // is, whatever its columns are.
  auto r = tx.Exec(fmt::format("CREATE INDEX IF NOT EXISTS ix_{}_{} ON {}({})", table, name, table, fields));
  if (r.err) {
    return base::WrapFailure(fmt::format("failed to add index to {} for {}: {}", table, fields, r.err),
                             r.err);
  }
  return nullptr;
}

// SQLite's ADD COLUMN has no IF NOT EXISTS form, so the column is looked up first; that lookup is
// what lets a step run again over a table that already has it.
base::FailurePtr addTextColumn(Tx& tx, const std::string& table, const std::string& column) {
  auto [present, f] = storage::HasColumn(tx, table, column);
  // One return serves two cases: a failed lookup returns its failure, and a column already present
  // returns the null f, which the caller reads as success.
  if (f || present) return f;
  // The default gives rows already in the table an empty string in the new column instead of NULL.
  return tx.Exec(fmt::format("ALTER TABLE {} ADD {} TEXT DEFAULT ''", table, column)).err;
}

namespace {

// One CREATE TABLE and the table's indexes, in order.
errors::ErrorPtr CreateTable(Tx& tx, const std::string& table, std::string_view columns,
                             std::string_view failure, std::initializer_list<const char*> indexes) {
  // An existing table is left untouched even if its columns differ from the ones given here. A
  // step that changes a layout therefore has to move or drop the old table before calling this, or
  // it would report success and keep the old layout.
  if (auto r = tx.Exec(fmt::format("CREATE TABLE IF NOT EXISTS {} ({})", table, columns)); r.err) {
    return DBError(failure, r.err, errors::kCodeCreateTable);
  }
  for (const char* fields : indexes) {
    // addIndex returns a plain failure; the code is put on here, so a failed index reaches the
    // caller with the same code as a failed table. Indexes made before the failure are not undone
    // here.
    if (auto f = addIndex(tx, table, fields)) return errors::New(f, errors::kCodeCreateTable);
  }
  return nullptr;
}

// The leading columns shared by Downloads and Uploads, spliced in ahead of a comma, hence no
// trailing one. The row queries further down also select columns such as TeamspaceID, Source,
// Priority and Properties, which neither CREATE statement has, so these tables alone do not
// satisfy the loaders.
constexpr std::string_view kTransferColumns =
    "TransferID TEXT PRIMARY KEY, State TEXT, Size bigint, Progress bigint, ErrorCode int, ErrorText TEXT, "
    "Start DATETIME, End DATETIME";

}  // namespace

errors::ErrorPtr createTransferVersionTable(Tx& tx) {
  return storage::CreateVersionTable(tx, transferVersionTable());
}

// Lookups by TransferID need no entry in the index list, since the primary key already has an
// index of its own.
errors::ErrorPtr createDownloadsTable(Tx& tx) {
  return CreateTable(tx, "Downloads",
                     fmt::format("{}, Name TEXT, Description TEXT, DownloadType int, PackageID TEXT, "
                                 "PackageName TEXT, PackageToken TEXT, LinkID TEXT, LinkSecret TEXT, "
                                 "LinkPassword TEXT, DstFolder TEXT",
                                 kTransferColumns),
                     "create downloads table", {"Name"});
}

errors::ErrorPtr createUploadsTable(Tx& tx) {
  return CreateTable(
      tx, "Uploads",
      fmt::format("{}, UploadType int, OwnerID TEXT, Name TEXT, Description TEXT, PackageID TEXT, "
                  "PackageName TEXT, PackageToken TEXT",
                  kTransferColumns),
      "create Uploads table", {});
}

// The key is the publisher's own ID, so one upload can have several publishers; the index on
// UploadID serves the loader, which selects by that column.
errors::ErrorPtr createUploadProgressPublishersTable(Tx& tx) {
  return CreateTable(tx, "UploadPubNubProgressPublishers",
                     "ID TEXT PRIMARY KEY, UploadID TEXT, ChannelName TEXT, AuthKey TEXT, PublishKey TEXT, "
                     "SubscribeKey TEXT",
                     "create UploadPubNubProgressPublishers table", {"UploadID"});
}

// The key allows one row per upload and path. Rows (u1, "/a", "x") and (u1, "/a", "y") collide
// here, because Name is not part of the key.
errors::ErrorPtr createUploadEmptyDirsTableV1(Tx& tx) {
  return CreateTable(tx, "UploadEmptyDirs",
                     "UploadID TEXT, Path TEXT, Name TEXT, ModTime DATETIME, PRIMARY KEY (UploadID, Path)",
                     "create UploadEmptyDirs table", {"UploadID"});
}

// With Name in the key, both rows of the example above fit. The table name is the same as in the
// first layout, so the old table must be gone before this runs, or the CREATE does nothing;
// getEmptyDirsAndDropTable removes it and hands back its rows.
errors::ErrorPtr createUploadEmptyDirsTableV2(Tx& tx) {
  return CreateTable(
      tx, "UploadEmptyDirs",
      "UploadID TEXT, Path TEXT, Name TEXT, ModTime DATETIME, PRIMARY KEY (UploadID, Path, Name)",
      "create UploadEmptyDirs table", {"UploadID"});
}

errors::ErrorPtr createTransferItemsTableV1(Tx& tx) {
  return CreateTable(tx, "TransferItems",
                     "ItemID TEXT PRIMARY KEY, TransferID TEXT, State TEXT, Path TEXT, PackagePath TEXT, "
                     "FileID string, ModTime DATETIME, Directory BOOLEAN, Size bigint, ErrorCode int, "
                     "ErrorText TEXT, Progress TEXT",
                     "create TransferItems table", {"TransferID"});
}

// Differs from the first layout in two places: FileKind takes the place of Directory, and Verified
// is new. The default on Verified matters to inserts that do not name the column, such as the one
// in migrateDirectoryBooleanToFileKind.
errors::ErrorPtr createTransferItemsTableV2(Tx& tx) {
  return CreateTable(tx, "TransferItems",
                     "ItemID TEXT PRIMARY KEY, TransferID TEXT, State TEXT, Path TEXT, PackagePath TEXT, "
                     "FileID string, ModTime DATETIME, FileKind TEXT, Size bigint, ErrorCode int, "
                     "ErrorText TEXT, Progress TEXT, Verified BOOLEAN DEFAULT FALSE",
                     "create TransferItems table", {"TransferID"});
}

// One value per name and transfer. The key's index starts with TransferID and so does not help a
// search by Name alone, which is what the separate index on Name is for.
errors::ErrorPtr createTransferMetadataTable(Tx& tx) {
  return CreateTable(tx, "TransferMetadata",
                     "TransferID TEXT, Name TEXT, Data BINARY, PRIMARY KEY (TransferID, Name)",
                     "create TransferMetadata table", {"TransferID", "Name"});
}

// TransferID is not part of the key, so item ids must be unique across transfers; TransferItems
// guarantees that for its own rows by having ItemID as primary key.
errors::ErrorPtr createTransferItemMetadataTable(Tx& tx) {
  return CreateTable(tx, "TransferItemMetadata",
                     "TransferID TEXT, ItemID TEXT, Name TEXT, Data BINARY, PRIMARY KEY (ItemID, Name)",
                     "create TransferItemMetadata table", {"TransferID", "ItemID", "Name"});
}

// The whole row is the key: the same range of an item can be stored once, while different ranges
// of it are separate rows. The key starts with ItemID, so finding an item's ranges needs no
// further index.
errors::ErrorPtr createTransferChunksHashVerifiedTable(Tx& tx) {
  return CreateTable(
      tx, "TransferChunksVerified",
      "ItemID TEXT, ChunkStart BIGINT, ChunkEnd BIGINT, PRIMARY KEY (ItemID, ChunkStart, ChunkEnd)",
      "create TransferChunksVerified table", {});
}

// All rows are read into memory before the table goes. After a successful return the map is the
// only copy within this transaction, and the caller has to write it back if the rows are to
// survive.
errors::Result<std::map<std::string, std::vector<EmptyDirectory>>> getEmptyDirsAndDropTable(Tx& tx) {
  std::map<std::string, std::vector<EmptyDirectory>> kept;
  {
    // The inner block ends the life of the row cursor before the DROP below, because SQLite
    // refuses to drop a table that a statement is still reading.
    auto [present, f] = storage::HasTable(tx, "UploadEmptyDirs");
    if (f) return DBError("failed to query old UploadEmptyDirs table", f, errors::kCodeTransaction);
    if (!present) return kept;
    auto rows = tx.Query("SELECT UploadID, Path, Name, ModTime FROM UploadEmptyDirs");
    if (rows.Err()) {
      return DBError("failed to query old UploadEmptyDirs table", rows.Err(), errors::kCodeTransaction);
    }
    while (rows.Next()) {
      std::string uploadID;
      EmptyDirectory d;
      if (auto f = rows.Scan(uploadID, d.Path, d.Name, d.ModTime)) {
        return DBError("failed to scan old UploadEmptyDirs table", f, errors::kCodeTransaction);
      }
      kept[uploadID].push_back(std::move(d));
    }
    // The end of the loop does not tell the last row from a read that broke off. Without this
    // check the table would be dropped after a partial read and the remaining rows lost.
    if (rows.Err())
      return DBError("failed to scan old UploadEmptyDirs table", rows.Err(), errors::kCodeTransaction);
  }
  if (auto r = tx.Exec("DROP TABLE UploadEmptyDirs"); r.err) {
    return DBError("failed to drop old UploadEmptyDirs table", r.err, errors::kCodeTransaction);
  }
  return kept;
}

// Expects both TransferItemsOld and TransferItems in the second layout to exist; it creates
// neither and leaves the old table in place. No old rows means nothing is inserted and the call
// succeeds.
errors::ErrorPtr migrateDirectoryBooleanToFileKind(Tx& tx) {
  // One old row, with the fields in the order of the SELECT below.
  struct OldItem {
    std::string itemID, transferID, state, path, packagePath, fileID;
    base::Time modTime;
    bool directory = false;
    int64_t size = 0, errorCode = 0;
    std::string errorText, progress;
  };
  // The rows are collected first so that the reading statement is finished before the inserts
  // start; memory use grows with the number of saved items.
  std::vector<OldItem> old;
  {
    // Each column is followed by its type word, which the engine reads as an alias.
    auto rows = tx.Query(
        "SELECT ItemID TEXT, TransferID TEXT, State TEXT, Path TEXT, PackagePath TEXT, FileID string, "
        "ModTime DATETIME, Directory BOOLEAN, Size bigint, ErrorCode int, ErrorText TEXT, Progress TEXT "
        "FROM TransferItemsOld");
    if (rows.Err()) {
      return DBError("failed to query Directory property from TransferItemsOld table", rows.Err(),
                     errors::kCodeTransaction);
    }
    while (rows.Next()) {
      OldItem o;
      // Values are matched by position only. Several neighbours are texts, so a swapped pair would
      // go into the wrong fields without an error.
      if (auto f = rows.Scan(o.itemID, o.transferID, o.state, o.path, o.packagePath, o.fileID, o.modTime,
                             o.directory, o.size, o.errorCode, o.errorText, o.progress)) {
        return DBError("failed to scan TransferItemsOld table", f, errors::kCodeTransaction);
      }
      old.push_back(std::move(o));
    }
    if (rows.Err())
      return DBError("failed to scan TransferItemsOld table", rows.Err(), errors::kCodeTransaction);
  }
  for (const OldItem& o : old) {
    // Verified is not among the twelve columns, so each copied item takes the table's default,
    // FALSE. This is a plain INSERT: an ItemID already present in TransferItems fails the step
    // instead of being overwritten.
    auto r = tx.Exec(
        "INSERT INTO TransferItems (ItemID, TransferID, State, Path, PackagePath, FileID, ModTime, FileKind, "
        "Size, "
        "ErrorCode, ErrorText, Progress) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        o.itemID, o.transferID, o.state, o.path, o.packagePath, o.fileID, o.modTime,
        o.directory ? kFileKindDirectory : kFileKindFile, o.size, o.errorCode, o.errorText, o.progress);
    if (r.err)
      return DBError("failed to insert transfer item with new file kind field", r.err, errors::kCodeInsert);
  }
  return nullptr;
}

// A publisher is orphaned when its UploadID matches no TransferID in Uploads. With Uploads empty,
// all publishers are deleted.
errors::ErrorPtr deleteOrphanedUploadProgressPublishers(Tx& tx) {
  auto r = tx.Exec(
      "DELETE FROM UploadPubNubProgressPublishers WHERE UploadID NOT IN (SELECT u.TransferID FROM Uploads "
      "u)");
  if (r.err)
    return DBError("failed to cleanup orphaned pubnub progress publishers", r.err, errors::kCodeDelete);
  return nullptr;
}

// Row readers.

namespace {

// The error of a row: none unless both its code and its text are set.
errors::ErrorPtr StoredError(int64_t code, const std::string& text) {
  if (code == 0 || text.empty()) return nullptr;
  return errors::New(text, code);
}

// Turns a zero time into no value, so a record's end is either absent or a real time. Start gets
// no such treatment and is passed on even when zero.
std::optional<base::Time> StoredEnd(const base::Time& end) {
  if (end.IsZero()) return std::nullopt;
  return end;
}

// The inner failure under a message of this layer, keeping its code.
errors::ErrorPtr Wrapped(std::string message, const errors::ErrorPtr& inner) {
  // inner is dereferenced for its code, so it must not be null; the callers test it first.
  return errors::New(base::WrapFailure(std::move(message), inner), inner->Code());
}

// A template so that one field order serves both a cursor and a single row. After the optional id,
// the fields must follow kUploadColumns exactly, and with withID the query must select the id
// ahead of that list. A new column means changing the list and both branches together.
template <class R>
base::FailurePtr ScanUpload(R& r, UploadRow& u, bool withID) {
  if (withID) {
    return r.Scan(u.uploadID, u.state, u.size, u.totalProgressDB, u.errorCode, u.errorText, u.start, u.end,
                  u.uploadType, u.ownerID, u.teamspaceID, u.name, u.description, u.packageID, u.packageName,
                  u.packageToken, u.source, u.sourceID, u.priority, u.fifoRank, u.chunkSize, u.verified,
                  u.propertiesDB, u.itemInError);
  }
  // Here u.uploadID is left as the caller set it. parseUploadSQL uses it for its child queries and
  // updates, so it has to be filled in before the row gets there.
  return r.Scan(u.state, u.size, u.totalProgressDB, u.errorCode, u.errorText, u.start, u.end, u.uploadType,
                u.ownerID, u.teamspaceID, u.name, u.description, u.packageID, u.packageName, u.packageToken,
                u.source, u.sourceID, u.priority, u.fifoRank, u.chunkSize, u.verified, u.propertiesDB,
                u.itemInError);
}

// Follows kDownloadColumns, whose order is not that of uploads: TeamspaceID comes after SourceID
// here, but after OwnerID there. Text columns in the wrong order would still scan, only into the
// wrong fields.
template <class R>
base::FailurePtr ScanDownload(R& r, DownloadRow& d, bool withID) {
  if (withID) {
    return r.Scan(d.downloadID, d.state, d.size, d.totalProgressDB, d.errorCode, d.errorText, d.start, d.end,
                  d.name, d.description, d.downloadType, d.packageID, d.packageName, d.packageToken, d.linkID,
                  d.linkSecret, d.linkPassword, d.dstFolder, d.source, d.sourceID, d.teamspaceID, d.priority,
                  d.fifoRank, d.chunkSize, d.verified, d.propertiesDB, d.itemInError);
  }
  return r.Scan(d.state, d.size, d.totalProgressDB, d.errorCode, d.errorText, d.start, d.end, d.name,
                d.description, d.downloadType, d.packageID, d.packageName, d.packageToken, d.linkID,
                d.linkSecret, d.linkPassword, d.dstFolder, d.source, d.sourceID, d.teamspaceID, d.priority,
                d.fifoRank, d.chunkSize, d.verified, d.propertiesDB, d.itemInError);
}

}  // namespace

// The last column tells whether an item row is in error (one probe of the items' state index), so
// a transfer loaded without items reads that item's error only when there is one.
const char* const Storage::kUploadColumns =
    "State, Size, Progress, ErrorCode, ErrorText, Start, End, UploadType, OwnerID, TeamspaceID, Name, "
    "Description, PackageID, PackageName, PackageToken, Source, SourceID, Priority, FIFORank, ChunkSize, "
    "Verified, Properties, EXISTS(SELECT 1 FROM TransferItems i WHERE i.TransferID=Uploads.TransferID AND "
    "i.State='error')";

// The subquery names the outer table directly, so a query using this list must select from
// Downloads without an alias. The literal 'error' has to stay equal to String(State::kError),
// which itemErrorWithoutItems uses to find the same rows.
const char* const Storage::kDownloadColumns =
    "State, Size, Progress, ErrorCode, ErrorText, Start, End, Name, Description, DownloadType, PackageID, "
    "PackageName, PackageToken, LinkID, LinkSecret, LinkPassword, DstFolder, Source, SourceID, TeamspaceID, "
    "Priority, FIFORank, ChunkSize, Verified, Properties, EXISTS(SELECT 1 FROM TransferItems i WHERE "
    "i.TransferID=Downloads.TransferID AND i.State='error')";

base::FailurePtr Storage::scanUploadRow(storage::Rows& rows, UploadRow& row, bool withID) {
  return ScanUpload(rows, row, withID);
}
base::FailurePtr Storage::scanDownloadRow(storage::Rows& rows, DownloadRow& row, bool withID) {
  return ScanDownload(rows, row, withID);
}
// The single-row forms never read an id, so the caller sets it on the row itself. The cursor forms
// above leave that choice to withID.
base::FailurePtr Storage::scanUploadRow(storage::Row& row, UploadRow& out) {
  return ScanUpload(row, out, false);
}
base::FailurePtr Storage::scanDownloadRow(storage::Row& row, DownloadRow& out) {
  return ScanDownload(row, out, false);
}

// A query or scan failure fails the whole load, while an unreadable state or progress within a row
// affects only that item. There is no ORDER BY, so callers cannot count on any order of the items.
errors::Result<std::vector<ItemPtr>> Storage::loadTransferItemsSQL(Tx& tx,
                                                                   const std::string& transferID) const {
  auto rows = tx.Query(
      "SELECT ItemID, State, Path, PackagePath, FileID, ModTime, FileKind, Verified, Size, ErrorCode, "
      "ErrorText, "
      "Progress FROM TransferItems WHERE TransferID=?",
      transferID);
  if (rows.Err()) return DBError("query failed", rows.Err(), errors::kCodeQuery);
  std::vector<ItemPtr> items;
  while (rows.Next()) {
    std::string id, stateText, path, packagePath, fileID, fileKind, errorText, progressText;
    base::Time modTime;
    bool verified = false;
    int64_t size = 0, errorCode = 0;
    if (auto f = rows.Scan(id, stateText, path, packagePath, fileID, modTime, fileKind, verified, size,
                           errorCode, errorText, progressText)) {
      return DBError("scan row", f, errors::kCodeQuery);
    }
    errors::ErrorPtr err = StoredError(errorCode, errorText);
    auto state = ParseState(stateText);
    if (!state) {
      // Dropping the item would let its transfer finish without it: keep it, in error.
      err =
          errors::New(fmt::format("the saved state {} of item {} cannot be read", base::Quote(stateText), id),
                      errors::kCodeQuery);
      logger_->Warningf("{}; the item is kept in the error state", err);
      // This replaces whatever error the row held. Only the loaded item changes; the row keeps its
      // text, so another load of the same row warns again.
      state = State::kError;
    }
    // id is passed without a move because the warning about unreadable progress below still prints
    // it.
    auto item = NewItem(id, std::move(path), std::move(packagePath), std::move(fileID), *state, modTime,
                        std::move(fileKind), size);
    item->SetVerified(verified);
    item->SetError(std::move(err));
    std::vector<chunks::Chunk> saved;
    if (auto f = chunks::UnmarshalChunks(progressText, saved)) {
      // Empty progress: the item's bytes are sent again rather than the item being lost.
      logger_->Warningf("failed to read the saved progress of item {}, it will be transferred again: {}", id,
                        f);
    } else {
      item->setProgress(chunks::Ranges(std::move(saved)));
    }
    items.push_back(std::move(item));
  }
  // Without this check a read that broke off would return a short list, and the parse routines
  // would then write totals summed from only some of the items.
  if (rows.Err()) return DBError("scan row", rows.Err(), errors::kCodeQuery);
  return items;
}

// No matching rows gives an empty list, not an error.
errors::Result<std::vector<std::shared_ptr<progress::Publisher>>> Storage::loadUploadPubNubProgressPublishers(
    Tx& tx, const std::string& uploadID) {
  auto rows = tx.Query(
      "SELECT ID, ChannelName, AuthKey, PublishKey, SubscribeKey FROM UploadPubNubProgressPublishers "
      "WHERE UploadID=?",
      uploadID);
  if (rows.Err()) return DBError("query failed", rows.Err(), errors::kCodeQuery);
  std::vector<std::shared_ptr<progress::Publisher>> out;
  while (rows.Next()) {
    std::string id, channel, auth, publish, subscribe;
    if (auto f = rows.Scan(id, channel, auth, publish, subscribe))
      return DBError("scan row", f, errors::kCodeQuery);
    // All five arguments are strings, so the compiler would not notice a wrong order; they must
    // match the SELECT.
    out.push_back(progress::NewPubNubUploadProgressPublisher(
        std::move(id), std::move(channel), std::move(auth), std::move(publish), std::move(subscribe)));
  }
  if (rows.Err()) return DBError("scan row", rows.Err(), errors::kCodeQuery);
  return out;
}

// The upload id is not repeated in the result, since the whole list belongs to one upload. An
// upload with no rows gets an empty list.
errors::Result<std::vector<EmptyDirectory>> Storage::loadUploadEmptyDirsSQL(Tx& tx,
                                                                            const std::string& uploadID) {
  auto rows = tx.Query("SELECT Path, Name, ModTime FROM UploadEmptyDirs WHERE UploadID=?", uploadID);
  if (rows.Err()) return DBError("query failed", rows.Err(), errors::kCodeQuery);
  std::vector<EmptyDirectory> out;
  while (rows.Next()) {
    EmptyDirectory d;
    if (auto f = rows.Scan(d.Path, d.Name, d.ModTime)) return DBError("scan row", f, errors::kCodeQuery);
    out.push_back(std::move(d));
  }
  if (rows.Err()) return DBError("scan row", rows.Err(), errors::kCodeQuery);
  return out;
}

// Writes the stored values straight into the record's fields, all under one hold of its lock, so
// another thread taking that lock cannot see a half-filled record.
void Storage::fillRecord(TransferRecord& r, StoredValues v) {
  std::lock_guard lk(r.dataLock_);
  r.state_ = v.state;
  r.size_ = v.size;
  r.totalSavedProgress_ = v.savedProgress;
  r.err_ = std::move(v.err);
  r.start_ = v.start;
  r.end_ = v.end;
  r.fifoRank_ = v.fifoRank;
  r.verified_ = v.verified;
  // Clearing first makes a second fill replace the items instead of adding to them.
  r.items_.clear();
  r.paths_.clear();
  r.items_.reserve(v.items.size());
  r.paths_.reserve(v.items.size());
  for (const ItemPtr& item : v.items) {
    // The record's lock is already held when the item's is taken. Code that needs both must keep
    // this order, since taking them the other way round could deadlock.
    std::lock_guard itemLk(item->dataLock_);
    r.indexLocked(item, true);
  }
}

// row is taken by value so that its texts can be moved out, and row.uploadID must be set. With
// loadItems false the stored size and progress are used as they are, publishers and empty
// directories stay empty, and the only item data read is the error of one item.
errors::Result<UploadPtr> Storage::parseUploadSQL(Tx& tx, bool loadItems, UploadRow row) const {
  auto state = ParseState(row.state);
  // An unreadable state fails the whole upload, whereas loadTransferItemsSQL keeps an item in the
  // same situation and marks it as being in error.
  if (!state)
    return errors::New(fmt::format("invalid saved transfer state: {}", row.state), errors::kCodeQuery);
  std::optional<base::Time> end = StoredEnd(row.end);
  errors::ErrorPtr err = StoredError(row.errorCode, row.errorText);
  std::optional<PropertyMap> properties;
  if (auto f = unmarshalProperties(row.propertiesDB, properties)) {
    return DBError("failed to unmarshal property cache", f, errors::kCodeQuery);
  }

  std::vector<std::shared_ptr<progress::Publisher>> publishers;
  std::vector<ItemPtr> items;
  std::vector<EmptyDirectory> emptyDirs;
  int64_t size = row.size;
  int64_t progress = row.totalProgressDB;
  if (loadItems) {
    auto [pubs, pubErr] = loadUploadPubNubProgressPublishers(tx, row.uploadID);
    if (pubErr) return Wrapped(fmt::format("failed to load upload progress publishers: {}", pubErr), pubErr);
    publishers = std::move(pubs);
    auto [loaded, itemsErr] = loadTransferItemsSQL(tx, row.uploadID);
    if (itemsErr) {
      return Wrapped(fmt::format("failed to load transfer items for upload {}: {}", row.uploadID, itemsErr),
                     itemsErr);
    }
    items = std::move(loaded);
    // The totals are summed afresh from the items. Items of 100 and 50 bytes with 100 and 20 saved
    // give size 150 and progress 120; if the row says 150 and 100, only Progress is written. No
    // items gives 0 for both.
    size = 0;
    progress = 0;
    for (const ItemPtr& item : items) {
      size += item->Size();
      progress += item->TotalSavedProgress();
    }
    // Corrections of the row; a failure leaves it for the next load.
    if (row.size != size) tx.Exec("UPDATE Uploads SET Size=? WHERE TransferID=?", size, row.uploadID);
    if (row.totalProgressDB != progress) {
      tx.Exec("UPDATE Uploads SET Progress=? WHERE TransferID=?", progress, row.uploadID);
    }
    auto [dirs, dirsErr] = loadUploadEmptyDirsSQL(tx, row.uploadID);
    if (dirsErr) {
      return Wrapped(fmt::format("failed to load empty directories for upload {}: {}", row.uploadID, dirsErr),
                     dirsErr);
    }
    emptyDirs = std::move(dirs);
  }

  // The row's texts move into the upload; only its id is read again below.
  auto upload = std::make_shared<Upload>(UploadParams{.uploadID = row.uploadID,
                                                      .uploadType = static_cast<UploadType>(row.uploadType),
                                                      .ownerID = std::move(row.ownerID),
                                                      .teamspaceID = std::move(row.teamspaceID),
                                                      .packageID = std::move(row.packageID),
                                                      .packageName = std::move(row.packageName),
                                                      .packageToken = std::move(row.packageToken),
                                                      .name = std::move(row.name),
                                                      .description = std::move(row.description),
                                                      .progressPublishers = std::move(publishers),
                                                      .source = std::move(row.source),
                                                      .sourceID = std::move(row.sourceID),
                                                      .priority = row.priority,
                                                      .chunkSize = row.chunkSize,
                                                      .properties = std::move(properties)});
  // Taken now because items is moved into fillRecord next and can no longer be asked afterwards.
  bool hasItems = !items.empty();
  fillRecord(*upload, {.state = *state,
                       .size = size,
                       .savedProgress = progress,
                       .err = std::move(err),
                       .start = row.start,
                       .end = end,
                       .fifoRank = row.fifoRank,
                       .verified = row.verified,
                       .items = std::move(items)});
  upload->emptyDirs_ = std::move(emptyDirs);

  // An upload without items keeps its stored state, unlike a download, which is checked even when
  // it has none.
  if (loadItems && hasItems) {
    ItemStates st = checkItemStates(*upload);
    // An upload in error stays so: with every item sent, its error is a refused finalisation
    // (or the like), which must stay visible until the upload runs again.
    if (st.allComplete && upload->state_ != State::kComplete && upload->state_ != State::kError) {
      // Idle, not complete: having every item sent does not by itself finish an upload. Downloads
      // go to complete at this point.
      upload->state_ = State::kIdle;
      tx.Exec("UPDATE Uploads SET State=? WHERE TransferID=?", String(State::kIdle), row.uploadID);
    }
    // An upload already in error keeps its own stored error instead of taking the item's. The
    // change is made in memory only; the row is not updated, and the next load with items derives
    // it again.
    if (st.hasError && upload->state_ != State::kError) {
      upload->state_ = State::kError;
      upload->err_ = st.err;
    }
  }
  // The flag matters only when items were not loaded; otherwise checkItemStates has already looked
  // at the items themselves.
  if (!loadItems && row.itemInError) {
    if (auto e = itemErrorWithoutItems(tx, *upload, "failed to retrieve upload items in the error state"))
      return e;
  }
  return upload;
}

// Follows the same path as parseUploadSQL, without publishers and empty directories.
// row.downloadID must be set, as it keys the item query and the updates.
errors::Result<DownloadPtr> Storage::parseSQLDownload(Tx& tx, bool loadItems, DownloadRow row) const {
  auto state = ParseState(row.state);
  if (!state)
    return errors::New(fmt::format("invalid saved transfer state: {}", row.state), errors::kCodeQuery);
  std::optional<base::Time> end = StoredEnd(row.end);
  errors::ErrorPtr err = StoredError(row.errorCode, row.errorText);
  std::optional<std::string> linkPassword;
  // An empty column becomes an unset password, so after loading an empty password and no password
  // are the same.
  if (!row.linkPassword.empty()) linkPassword = std::move(row.linkPassword);
  std::optional<PropertyMap> properties;
  if (auto f = unmarshalProperties(row.propertiesDB, properties)) {
    return DBError("failed to unmarshal property cache", f, errors::kCodeQuery);
  }

  std::vector<ItemPtr> items;
  int64_t size = row.size;
  int64_t progress = row.totalProgressDB;
  if (loadItems) {
    auto [loaded, itemsErr] = loadTransferItemsSQL(tx, row.downloadID);
    if (itemsErr) return itemsErr;
    items = std::move(loaded);
    size = 0;
    progress = 0;
    for (const ItemPtr& item : items) {
      // Skipped items count towards neither total, which uploads do not do. With items of 100
      // bytes (40 saved) and 60 bytes skipped, size is 100 and progress 40.
      if (item->State() == State::kSkip) continue;
      size += item->Size();
      progress += item->TotalSavedProgress();
    }
    if (row.size != size) tx.Exec("UPDATE Downloads SET Size=? WHERE TransferID=?", size, row.downloadID);
    if (row.totalProgressDB != progress) {
      tx.Exec("UPDATE Downloads SET Progress=? WHERE TransferID=?", progress, row.downloadID);
    }
  }

  auto download =
      std::make_shared<Download>(DownloadParams{.id = row.downloadID,
                                                .packageID = std::move(row.packageID),
                                                .packageName = std::move(row.packageName),
                                                .packageToken = std::move(row.packageToken),
                                                .name = std::move(row.name),
                                                .description = std::move(row.description),
                                                .dstFolder = std::move(row.dstFolder),
                                                .linkID = std::move(row.linkID),
                                                .linkSecret = std::move(row.linkSecret),
                                                .linkPassword = std::move(linkPassword),
                                                .createPackageFolder = false,  // not stored
                                                .downloadType = static_cast<DownloadType>(row.downloadType),
                                                .source = std::move(row.source),
                                                .sourceID = std::move(row.sourceID),
                                                .teamspaceID = std::move(row.teamspaceID),
                                                .priority = row.priority,
                                                .chunkSize = row.chunkSize,
                                                .properties = std::move(properties)});
  fillRecord(*download, {.state = *state,
                         .size = size,
                         .savedProgress = progress,
                         .err = std::move(err),
                         .start = row.start,
                         .end = end,
                         .fifoRank = row.fifoRank,
                         .verified = row.verified,
                         .items = std::move(items)});

  if (loadItems) {
    // Also without items: a download with nothing left to fetch is complete.
    ItemStates st = checkItemStates(*download);
    // A stored error state gives way here when all items are complete, whereas an upload would
    // stay in error.
    if (st.allComplete && download->state_ != State::kComplete) {
      download->state_ = State::kComplete;
      tx.Exec("UPDATE Downloads SET State=? WHERE TransferID=?", String(State::kComplete), row.downloadID);
    }
    // As with uploads, the error state is set in memory only, and an error the download already
    // had is kept.
    if (st.hasError && download->state_ != State::kError) {
      download->state_ = State::kError;
      download->err_ = st.err;
    }
  } else if (row.itemInError) {
    if (auto e =
            itemErrorWithoutItems(tx, *download, "failed to retrieve download items in the error state")) {
      return e;
    }
  }
  return download;
}

// Takes the error of one item in the error state and puts it on the record without building any
// items. With several such items it is not defined which one is taken, as the query has LIMIT 1
// but no order. It replaces an error loaded from the transfer's own row.
errors::ErrorPtr Storage::itemErrorWithoutItems(Tx& tx, TransferRecord& r, std::string_view failure) {
  int64_t code = 0;
  std::string text;
  auto f =
      tx.QueryRow("SELECT ErrorCode, ErrorText FROM TransferItems WHERE TransferID=? AND State=? LIMIT 1",
                  r.id_, String(State::kError))
          .Scan(code, text);
  // Finding no such item is not a failure: the record keeps the state and error it was loaded
  // with.
  if (f == storage::ErrNoRows()) return nullptr;
  if (f) return DBError(failure, f, errors::kCodeQuery);
  // Locked only after the query, so the record's lock is not held during database access.
  std::lock_guard lk(r.dataLock_);
  r.state_ = State::kError;
  // StoredError's rule is not applied here: the item's state already says it failed, so its code
  // and text are used even if one of them is empty or zero.
  r.err_ = errors::New(text, code);
  return nullptr;
}

}  // namespace vusk::transfer
