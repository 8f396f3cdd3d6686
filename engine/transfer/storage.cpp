/*
 * Reads and maintains the stored transfers through jobs run by the storage manager, which hands
 * them a Tx for their statements. NewStorage migrates the schema and tries to add indexes before a
 * Storage exists. The loads scan plain rows first and build objects from them in the same job,
 * since the parsers need the Tx as well. Jobs fill locals of the enclosing method by reference,
 * which relies on AsyncJob and QueueAndWait not returning before the job is done.
 */
#include "engine/transfer/storage.h"

#include <fmt/format.h>

#include "engine/transfer/storage_helpers.h"
#include "pkg/errors/codes.h"
#include "pkg/storage/migrate.h"

namespace vusk::transfer {

namespace {

using storage::DBError;
using storage::Tx;
using storage::WorkResult;

constexpr size_t kListRoom = 1000;

// The WHERE text has to stay the same as the items' condition in SetTransferringTransfersToPaused;
// if the two part, that update may have to read the whole table.
constexpr const char* kTransferringItemsIndex =
    "CREATE INDEX IF NOT EXISTS ix_TransferItems_Transferring ON TransferItems(State) WHERE "
    "State='transferring'";

WorkResult Failed(errors::ErrorPtr err) { return {std::move(err)}; }

}  // namespace

// No map becomes the text null, while an empty map is encoded as a map, so the two stay apart in
// the column.
errors::Result<std::string> marshalProperties(const std::optional<PropertyMap>& properties) {
  if (!properties) return std::string("null");
  auto [text, err] = jsonmodel::Encode(*properties);
  if (err) return DBError("failed to marshal property cache", err, errors::kCodeInsert);
  return text;
}

// Null means success. out is written only then: after a failed decode it holds what it held
// before, so callers must look at the result first.
base::FailurePtr unmarshalProperties(std::string_view text, std::optional<PropertyMap>& out) {
  // The column's default, which nearly every row holds: what the decoder makes of it, unparsed.
  if (text == "{}") {
    out.emplace();
    return nullptr;
  }
  std::optional<PropertyMap> read;
  if (auto err = jsonmodel::UnmarshalBinary(text, read)) return err;
  out = std::move(read);
  return nullptr;
}

errors::Result<std::unique_ptr<Storage>> NewStorage(storage::Manager& storageManager,
                                                    logging::LoggerPtr logger) {
  // Comes first, because the index statements below name tables that have to exist. It is also the
  // one step here whose failure is returned instead of logged.
  if (auto err = storage::Migrate(storageManager, *logger, transferVersionTable(), migrations())) return err;
  // Indexes for the listing's default sort, the queued states and the counts. They are made at
  // every start, outside the numbered steps, so the schema version stays one that older agents
  // open (an index they do not know is kept up to date all the same). The store works without
  // them, only slower, so failing to make them does not stop it.
  // The items' index holds only the rows left transferring, so the pause at start finds them
  // without reading every item, and costs a write only when an item starts or stops sending.
  auto err = storageManager.QueueAndWait([](Tx& tx) -> WorkResult {
    // Two tables by two fields make four indexes. The first failure ends the job, so the indexes
    // after it, the items' one included, are not tried in that start.
    for (const char* table : {"Uploads", "Downloads"}) {
      for (const char* fields : {"State", "Start"}) {
        if (auto f = addIndex(tx, table, fields)) return Failed(errors::New(f, errors::kCodeCreateTable));
      }
    }
    if (auto r = tx.Exec(kTransferringItemsIndex); r.err) {
      return Failed(
          DBError("failed to add index to TransferItems for State", r.err, errors::kCodeCreateTable));
    }
    return {};
  });
  if (err) logger->Warningf("failed to add the listing indexes: {}", err);
  // Without it the listing of both directions merges the two tables' rows, only slower. It is
  // made in one job, so it stands whole or not at all.
  auto orderErr = storageManager.QueueAndWait([](Tx& tx) -> WorkResult {
    if (auto f = createListingOrder(tx)) {
      return Failed(DBError("failed to build the listing order", f, errors::kCodeCreateTable));
    }
    return {};
  });
  if (orderErr) logger->Warningf("{}", orderErr);
  return std::make_unique<Storage>(storageManager, std::move(logger));
}

errors::ErrorPtr Storage::RunJob(storage::Work work) const {
  return storageManager_.QueueAndWait(std::move(work));
}

// Turns whatever is still marked transferring into paused: items first, then downloads, then
// uploads, in one job. Rows in other states stay, so a transfer with one complete and one
// transferring item ends up with one complete and one paused. With nothing transferring it changes
// no row and succeeds.
errors::ErrorPtr Storage::SetTransferringTransfersToPaused() {
  return storageManager_.QueueAndWait([](Tx& tx) -> WorkResult {
    // The items' condition is the partial index's own, written out: the planner takes that index
    // only for a condition that matches its text, not for a bound value.
    const std::pair<const char*, const char*> statements[] = {
        {"UPDATE TransferItems SET State=? WHERE State='transferring'",
         "failed to set transferring items to paused state"},
        {"UPDATE Downloads SET State=? WHERE State='transferring'",
         "failed to set transferring downloads to paused state"},
        {"UPDATE Uploads SET State=? WHERE State='transferring'",
         "failed to set transferring uploads to paused state"},
    };
    for (auto [sql, failure] : statements) {
      if (auto r = tx.Exec(sql, String(State::kPaused)); r.err) {
        return Failed(DBError(failure, r.err, errors::kCodeUpdate));
      }
    }
    return {};
  });
}

// Finds one upload by id and builds it with its items. Here a row that cannot be parsed is an
// error for the caller, while LoadUploads skips such a row with a warning.
errors::Result<UploadPtr> Storage::LoadUpload(const std::string& uploadID) {
  UploadPtr upload;
  auto err = storageManager_.AsyncJob([&](Tx& tx) -> WorkResult {
    UploadRow row;
    row.uploadID = uploadID;
    auto query =
        tx.QueryRow(fmt::format("SELECT {} FROM Uploads WHERE TransferID=?", kUploadColumns), uploadID);
    if (auto f = scanUploadRow(query, row)) return Failed(DBError("scan row", f, errors::kCodeQuery));
    auto [parsed, parseErr] = parseUploadSQL(tx, true, row);
    if (parseErr) return Failed(parseErr);
    upload = std::move(parsed);
    return {};
  });
  if (err) return err;
  return upload;
}

errors::Result<DownloadPtr> Storage::LoadDownload(const std::string& downloadID) {
  DownloadPtr download;
  auto err = storageManager_.AsyncJob([&](Tx& tx) -> WorkResult {
    DownloadRow row;
    row.downloadID = downloadID;
    auto query =
        tx.QueryRow(fmt::format("SELECT {} FROM Downloads WHERE TransferID=?", kDownloadColumns), downloadID);
    if (auto f = scanDownloadRow(query, row)) return Failed(DBError("scan row", f, errors::kCodeQuery));
    auto [parsed, parseErr] = parseSQLDownload(tx, true, row);
    if (parseErr) return Failed(parseErr);
    download = std::move(parsed);
    return {};
  });
  if (err) return err;
  return download;
}

// Failures have two sizes: a query or scan failure gives up the whole list, while a row that only
// fails to parse is logged and left out. Of five rows with one unparsable, four uploads come back
// and the call succeeds.
errors::Result<std::vector<UploadPtr>> Storage::LoadUploads(bool loadItems) {
  std::vector<UploadPtr> uploads;
  auto err = storageManager_.AsyncJob([&](Tx& tx) -> WorkResult {
    // Every row is read before any is parsed: parsing runs statements of its own.
    std::vector<UploadRow> rows;
    rows.reserve(kListRoom);
    {
      // The enclosing block ends the query before the parsing starts. TransferID leads the column
      // list here, and the true passed to scanUploadRow goes with it.
      auto query = tx.Query(fmt::format("SELECT TransferID, {} FROM Uploads", kUploadColumns));
      if (query.Err()) return Failed(DBError("failed to query uploads", query.Err(), errors::kCodeQuery));
      while (query.Next()) {
        UploadRow row;
        if (auto f = scanUploadRow(query, row, true)) {
          return Failed(DBError("failed to scan upload row", f, errors::kCodeQuery));
        }
        rows.push_back(std::move(row));
      }
      // Next also returns false when reading breaks off, so without this check a cut-short list
      // would pass for a full one.
      if (query.Err()) return Failed(DBError("failed to scan upload row", query.Err(), errors::kCodeQuery));
    }
    uploads.reserve(kListRoom);
    for (const UploadRow& row : rows) {
      auto [upload, parseErr] = parseUploadSQL(tx, loadItems, row);
      if (parseErr) {
        logger_->Warningf("failed to parse SQL Upload: {}", parseErr);
        continue;
      }
      uploads.push_back(std::move(upload));
    }
    return {};
  });
  if (err) return err;
  return uploads;
}

errors::Result<std::vector<DownloadPtr>> Storage::LoadDownloads(bool loadItems) {
  std::vector<DownloadPtr> downloads;
  auto err = storageManager_.AsyncJob([&](Tx& tx) -> WorkResult {
    std::vector<DownloadRow> rows;
    rows.reserve(kListRoom);
    {
      auto query = tx.Query(fmt::format("SELECT TransferID, {} FROM Downloads", kDownloadColumns));
      if (query.Err()) return Failed(DBError("failed to query downloads", query.Err(), errors::kCodeQuery));
      while (query.Next()) {
        DownloadRow row;
        if (auto f = scanDownloadRow(query, row, true)) {
          return Failed(DBError("failed to scan download row", f, errors::kCodeQuery));
        }
        rows.push_back(std::move(row));
      }
      if (query.Err()) return Failed(DBError("failed to scan download row", query.Err(), errors::kCodeQuery));
    }
    downloads.reserve(kListRoom);
    for (const DownloadRow& row : rows) {
      auto [download, parseErr] = parseSQLDownload(tx, loadItems, row);
      if (parseErr) {
        logger_->Warningf("failed to parse SQL Download: {}", parseErr);
        continue;
      }
      downloads.push_back(std::move(download));
    }
    return {};
  });
  if (err) return err;
  return downloads;
}

// Each direction fails by itself: if the uploads cannot be read, the downloads are still returned.
// The caller gets no error, so an empty list can mean no transfers or a failed load; the log tells
// them apart.
std::pair<std::vector<UploadPtr>, std::vector<DownloadPtr>> Storage::LoadAll(bool loadItems) {
  auto [uploads, uploadsErr] = LoadUploads(loadItems);
  if (uploadsErr) {
    logger_->Warningf("failed to load uploads: {}", uploadsErr);
    uploads.clear();
  }
  auto [downloads, downloadsErr] = LoadDownloads(loadItems);
  if (downloadsErr) {
    logger_->Warningf("failed to load downloads: {}", downloadsErr);
    downloads.clear();
  }
  return {std::move(uploads), std::move(downloads)};
}

// Selects ids without building objects. A paused upload with one paused item and one in error is
// left out; one without items is listed, as NOT EXISTS holds for it.
errors::Result<Storage::PausedIDs> Storage::LoadPausedTransferIDs() {
  PausedIDs ids;
  auto err = storageManager_.AsyncJob([&](Tx& tx) -> WorkResult {
    // An item in error makes its transfer load in error.
    for (auto [table, list] : {std::pair{"Uploads", &ids.uploads}, std::pair{"Downloads", &ids.downloads}}) {
      // The table name is formatted in because a name cannot be bound; it comes from the fixed
      // pair above, while both states are bound. The second {0} ties the inner query to the outer
      // row.
      auto query =
          tx.Query(fmt::format("SELECT TransferID FROM {0} WHERE State=? AND NOT EXISTS (SELECT 1 FROM "
                               "TransferItems i WHERE i.TransferID={0}.TransferID AND i.State=?) "
                               "ORDER BY rowid",
                               table),
                   String(State::kPaused), String(State::kError));
      if (query.Err())
        return Failed(DBError("failed to query paused transfers", query.Err(), errors::kCodeQuery));
      while (query.Next()) {
        std::string id;
        if (auto f = query.Scan(id)) return Failed(DBError("scan row", f, errors::kCodeQuery));
        list->push_back(std::move(id));
      }
      if (query.Err()) return Failed(DBError("scan row", query.Err(), errors::kCodeQuery));
    }
    return {};
  });
  if (err) return err;
  return ids;
}

// Gives one entry for each download whose state and properties can be read, in rowid order. An
// entry without a value means the download has no items or the chosen item has no path. Skipped
// downloads leave no gap, so a position in the result does not identify a row.
errors::Result<std::vector<std::optional<std::string>>> Storage::LoadDownloadItemPaths() {
  std::vector<std::optional<std::string>> paths;
  auto err = storageManager_.AsyncJob([&](Tx& tx) -> WorkResult {
    // Every item row loads (one that cannot be read is kept in error), so any one will do; the
    // download itself loads when its state and properties can be read.
    auto query = tx.Query(
        "SELECT State, Properties, (SELECT i.Path FROM TransferItems i WHERE "
        "i.TransferID=Downloads.TransferID LIMIT 1) FROM Downloads ORDER BY rowid");
    if (query.Err()) return Failed(DBError("failed to query downloads", query.Err(), errors::kCodeQuery));
    while (query.Next()) {
      std::optional<std::string> path;
      std::string state, propertiesText;
      if (auto f = query.Scan(state, propertiesText, path)) {
        return Failed(DBError("failed to scan download row", f, errors::kCodeQuery));
      }
      std::optional<PropertyMap> properties;
      // properties is decoded just to learn whether it can be; the map itself is not used. A
      // failure is a non-null pointer, hence the plain test.
      if (!ParseState(state) || unmarshalProperties(propertiesText, properties)) continue;
      paths.push_back(std::move(path));
    }
    if (query.Err()) return Failed(DBError("failed to scan download row", query.Err(), errors::kCodeQuery));
    return {};
  });
  if (err) return err;
  return paths;
}

// Counts in the database, so no transfer is built. With 3 complete and 2 paused uploads the query
// gives two upload rows, and the summary gets Complete 3, Paused 2, Total 5.
errors::Result<TransfersSummary> Storage::LoadTransfersSummary() {
  TransfersSummary summary;
  auto err = storageManager_.AsyncJob([&summary](Tx& tx) -> WorkResult {
    auto rows = tx.Query(
        "SELECT State, 'upload' AS TransferType, COUNT(*) AS StateCount FROM Uploads GROUP BY State "
        "UNION ALL "
        "SELECT State, 'download' AS TransferType, COUNT(*) AS StateCount FROM Downloads GROUP BY State");
    if (rows.Err())
      return Failed(DBError("failed to query transfers summary", rows.Err(), errors::kCodeQuery));
    while (rows.Next()) {
      std::string state, type;
      int count = 0;
      if (auto f = rows.Scan(state, type, count)) {
        return Failed(DBError("failed to scan transfers summary row", f, errors::kCodeQuery));
      }
      // A state text that does not parse equals none of the states below: its rows are counted in
      // Total alone, so the parts may add up to less than Total.
      auto parsed = ParseState(state);
      if (type == "upload") {
        auto& u = summary.Uploads;
        if (parsed == State::kComplete) u.Complete += count;
        if (parsed == State::kError) u.Error += count;
        if (parsed == State::kIdle) u.Idle += count;
        if (parsed == State::kPaused) u.Paused += count;
        if (parsed == State::kTransferring) u.Transferring += count;
        u.Total += count;
      } else {
        // There is no idle count on this side; an idle download shows in Total alone.
        auto& d = summary.Downloads;
        if (parsed == State::kComplete) d.Complete += count;
        if (parsed == State::kError) d.Error += count;
        if (parsed == State::kPaused) d.Paused += count;
        if (parsed == State::kTransferring) d.Transferring += count;
        d.Total += count;
      }
    }
    if (rows.Err()) {
      return Failed(DBError("failed to scan transfers summary row", rows.Err(), errors::kCodeQuery));
    }
    return {};
  });
  if (err) return err;
  return summary;
}

namespace {

// Expects sql to take the id as its one parameter and to return a single number. SELECT EXISTS
// gives a row with 0 or 1 either way, so an unknown id comes back as false and an error means that
// the query itself failed.
errors::Result<bool> Exists(storage::Manager& manager, const char* sql, const std::string& id) {
  int64_t found = 0;
  auto err = manager.AsyncJob([&](Tx& tx) -> WorkResult {
    if (auto f = tx.QueryRow(sql, id).Scan(found))
      return Failed(DBError("query failed", f, errors::kCodeQuery));
    return {};
  });
  if (err) return err;
  return found > 0;
}

}  // namespace

errors::Result<bool> Storage::UploadExists(const std::string& id) {
  return Exists(storageManager_, "SELECT EXISTS(SELECT 1 FROM Uploads WHERE TransferID=?)", id);
}

errors::Result<bool> Storage::DownloadExists(const std::string& id) {
  return Exists(storageManager_, "SELECT EXISTS(SELECT 1 FROM Downloads WHERE TransferID=?)", id);
}

// Removes what hangs on a transfer, inside the caller's Tx; the row in Uploads or Downloads is not
// touched here. An id with nothing stored deletes no rows and succeeds. The first failure is
// returned at once, and the deletes after it are not run.
errors::ErrorPtr Storage::cleanupTransferItemsAndMetadata(Tx& tx, const std::string& transferID) {
  // Verified chunks are found through the item rows, so they go first.
  const std::pair<const char*, const char*> statements[] = {
      {"DELETE FROM TransferMetadata WHERE TransferID=?", "failed to delete transfer metadata"},
      {"DELETE FROM TransferChunksVerified WHERE ItemID IN (SELECT ItemID FROM TransferItems WHERE "
       "TransferID=?)",
       "failed to delete transfer item verified chunk data"},
      {"DELETE FROM TransferItems WHERE TransferID=?", "failed to delete transfer items"},
      {"DELETE FROM TransferItemMetadata WHERE TransferID=?", "failed to delete transfer item metadata"},
  };
  for (auto [sql, failure] : statements) {
    if (auto r = tx.Exec(sql, transferID); r.err) return DBError(failure, r.err, errors::kCodeDelete);
  }
  return nullptr;
}

}  // namespace vusk::transfer
