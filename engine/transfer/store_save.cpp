// Whole rows, single-column updates and deletes of uploads and downloads.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "engine/transfer/events.h"
#include "engine/transfer/storage.h"
#include "engine/transfer/store_statements.h"
#include "pkg/errors/codes.h"
#include "pkg/storage/migrate.h"

namespace vusk::transfer {

using storage::DBError;
using storage::Tx;
using storage::Value;
using storage::WorkResult;

// Runs one statement inside a job that is already open and turns a database failure into an error
// with the caller's text and code. It looks at the error only, not at the number of rows touched,
// so an UPDATE or DELETE whose id matches nothing returns null just like one that changed a row.
// Methods that have to know whether the row existed go through changeRow instead.
errors::ErrorPtr execStatement(Tx& tx, std::string_view sql, const std::vector<Value>& args,
                               std::string_view failure, int64_t code) {
  if (auto r = tx.ExecValues(sql, args); r.err) return DBError(failure, r.err, code);
  return nullptr;
}

// Gives a single statement a write job of its own. The lambda holds its arguments by reference, so
// the job must have run before this call returns. Work that needs several statements in one job
// calls writeJob itself and execStatement inside it.
errors::ErrorPtr execJob(storage::Manager& manager, std::string_view sql, const std::vector<Value>& args,
                         std::string_view failure, int64_t code) {
  return writeJob(manager,
                  [&](Tx& tx) -> errors::ErrorPtr { return execStatement(tx, sql, args, failure, code); });
}

namespace {

// Columns, question marks and the row built in SaveUploadInfo are matched by position alone, 23 of
// each, so a new column has to go into the same place in all three. REPLACE drops a conflicting
// old row before it inserts, so a column left out of this list would fall back to its default on a
// second save.
constexpr const char* kReplaceUpload =
    "REPLACE INTO Uploads (TransferID, State, Size, Progress, ErrorCode, ErrorText, Start, End, UploadType, "
    "OwnerID, TeamspaceID, Name, Description, PackageID, PackageName, PackageToken, Source, SourceID, "
    "Priority, "
    "FIFORank, ChunkSize, Verified, Properties) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Here there are 26 columns, in an order that differs from the upload statement: Name and
// Description come before the type, and TeamspaceID follows SourceID.
constexpr const char* kReplaceDownload =
    "REPLACE INTO Downloads (TransferID, State, Size, Progress, ErrorCode, ErrorText, Start, End, Name, "
    "Description, DownloadType, PackageID, PackageName, PackageToken, LinkID, LinkSecret, LinkPassword, "
    "DstFolder, Source, SourceID, TeamspaceID, Priority, FIFORank, ChunkSize, Verified, Properties) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Properties are stored as a byte string.
errors::Result<std::vector<uint8_t>> propertiesBlob(const std::optional<PropertyMap>& properties) {
  // A marshalling error is handed back as it is, and both save methods then return before they
  // start a write job.
  auto [json, err] = marshalProperties(properties);
  if (err) return err;
  return std::vector<uint8_t>(json.begin(), json.end());
}

}  // namespace

// Writes the upload's row, its PubNub publishers and its empty directories in one job, then
// announces the upload. Size and Progress are written as 0 whatever the row held before, so saving
// an existing upload again resets both; updateUploadSize and updateUploadProgress fill them in
// separately.
errors::ErrorPtr Storage::SaveUploadInfo(const UploadInfo& info) {
  const std::string& uploadID = info.uploadID;
  auto [blob, blobErr] = propertiesBlob(info.properties);
  if (blobErr) return blobErr;
  // Follows the column order of kReplaceUpload: the two zeros are the third and fourth values,
  // Size and Progress. Swapped neighbours of the same type, such as packageID and packageName,
  // would be stored without any error.
  std::vector<Value> row = {uploadID,
                            std::string(String(info.state)),
                            int64_t{0},
                            int64_t{0},
                            errorCodeOf(info.uploadErr),
                            errorTextOf(info.uploadErr),
                            storage::ToValue(info.start),
                            storage::ToValue(endTimeOf(info.end)),
                            storage::ToValue(static_cast<int64_t>(info.uploadType)),
                            info.ownerID,
                            info.teamspaceID,
                            info.name,
                            info.description,
                            info.packageID,
                            info.packageName,
                            info.packageToken,
                            info.source,
                            info.sourceID,
                            storage::ToValue(info.priority),
                            storage::ToValue(info.fifoRank),
                            info.chunkSize,
                            storage::ToValue(info.verified),
                            std::move(blob)};
  auto saved = writeJob(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    if (auto e = execStatement(tx, kReplaceUpload, row, "write upload transfer info", errors::kCodeInsert)) {
      return e;
    }
    // The cast gives null for a publisher of another kind, which is passed over without an error
    // and leaves no row.
    for (const auto& publisher : info.progressPublishers) {
      auto pubnub = std::dynamic_pointer_cast<progress::PubNubUploadProgressPublisher>(publisher);
      if (!pubnub) continue;
      if (auto e = execStatement(
              tx,
              "REPLACE INTO UploadPubNubProgressPublishers (ID, UploadID, ChannelName, AuthKey, "
              "PublishKey, SubscribeKey) VALUES (?, ?, ?, ?, ?, ?)",
              {pubnub->ID, uploadID, pubnub->ChannelName, pubnub->AuthKey, pubnub->PublishKey,
               pubnub->SubscribeKey},
              "write pubnub progress publisher failed", errors::kCodeInsert)) {
        return e;
      }
    }
    return saveUploadEmptyDirectories(tx, uploadID, info.emptyDirs);
  });
  // A null error means success, so the upload is announced only once the job has gone through. The
  // first argument of the Tell calls is true for uploads and false for downloads.
  if (!saved) TellCreated(true, uploadID, info.state);
  return saved;
}

// Writes one row per directory and stops at the first error. It does not clear the upload's old
// rows first, so a directory missing from the list keeps the row of an earlier save, and an empty
// list writes nothing. It takes the open Tx because SaveUploadInfo and SaveUploadScan write the
// directories in the same job as their other rows.
errors::ErrorPtr Storage::saveUploadEmptyDirectories(Tx& tx, const std::string& uploadID,
                                                     const std::vector<EmptyDirectory>& emptyDirectories) {
  for (const EmptyDirectory& dir : emptyDirectories) {
    if (auto e = execStatement(
            tx, "REPLACE INTO UploadEmptyDirs (UploadID, Path, Name, ModTime) VALUES (?, ?, ?, ?)",
            {uploadID, dir.Path, dir.Name, storage::ToValue(dir.ModTime)}, "write empty dir failed",
            errors::kCodeInsert)) {
      return e;
    }
  }
  return nullptr;
}

errors::ErrorPtr Storage::SaveUploadEmptyDirectories(const UploadPtr& upload) {
  return writeJob(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    // Read when the job runs, so directories added since the call are written too.
    return saveUploadEmptyDirectories(tx, upload->ID(), upload->EmptyDirectories());
  });
}

// Writes items, empty directories and total size in one job. The size comes last, so an error in
// either of the others returns before it is written. The directories are read from the upload when
// the job runs, whereas items and size are the ones the caller passed in.
errors::ErrorPtr Storage::SaveUploadScan(const UploadPtr& upload, const std::vector<ItemPtr>& items,
                                         int64_t size) {
  return writeJob(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    if (auto e = saveTransferItemInfos(tx, upload->ID(), items)) return e;
    if (auto e = saveUploadEmptyDirectories(tx, upload->ID(), upload->EmptyDirectories())) return e;
    return updateUploadSize(tx, upload->ID(), size);
  });
}

// One statement is enough here, so execJob replaces the hand-written job of SaveUploadInfo. Size
// and Progress start again at 0 as they do there, and the values must follow kReplaceDownload by
// position. A link password that is not set is stored as an empty string, so the table does not
// tell it from an empty one.
errors::ErrorPtr Storage::SaveDownloadInfo(const DownloadInfo& info) {
  auto [blob, blobErr] = propertiesBlob(info.properties);
  if (blobErr) return blobErr;
  std::vector<Value> row = {info.transferID,
                            std::string(String(info.state)),
                            int64_t{0},
                            int64_t{0},
                            errorCodeOf(info.downloadErr),
                            errorTextOf(info.downloadErr),
                            storage::ToValue(info.start),
                            storage::ToValue(endTimeOf(info.end)),
                            info.name,
                            info.description,
                            storage::ToValue(static_cast<int64_t>(info.downloadType)),
                            info.packageID,
                            info.packageName,
                            info.packageToken,
                            info.linkID,
                            info.linkSecret,
                            info.linkPassword.value_or(""),
                            info.dstFolder,
                            info.source,
                            info.sourceID,
                            info.teamspaceID,
                            storage::ToValue(info.priority),
                            storage::ToValue(info.fifoRank),
                            info.chunkSize,
                            storage::ToValue(info.verified),
                            std::move(blob)};
  auto saved =
      execJob(storageManager_, kReplaceDownload, row, "write download transfer info", errors::kCodeInsert);
  if (!saved) TellCreated(false, info.transferID, info.state);
  return saved;
}

// Single columns.

errors::ErrorPtr Storage::UpdateUploadPackageToken(const std::string& uploadID,
                                                   const std::string& packageToken) {
  return execJob(storageManager_, "UPDATE Uploads SET PackageToken=? WHERE TransferID=?",
                 {packageToken, uploadID}, "failed to update upload package token", errors::kCodeUpdate);
}

// RETURNING Size lets one statement change the state, show whether the row exists and fetch the
// size for the event, with no separate read. Pausing an upload whose row holds 500 tells the
// paused state with 500; for an unknown id found stays false and nothing is told. SaveUploadInfo
// stores 0, so an event sent before a size is written carries 0.
errors::ErrorPtr Storage::updateUploadState(Tx& tx, const std::string& uploadID, State state) {
  bool found = false;
  int64_t size = 0;
  auto err = changeRow(tx, "UPDATE Uploads SET State=? WHERE TransferID=? RETURNING Size",
                       {std::string(String(state)), uploadID}, "failed to update upload state",
                       errors::kCodeUpdate, found, size);
  // An error is told with its code, by the error's own write.
  if (found && state != State::kError) TellTransferState(true, uploadID, state, size);
  return err;
}

// The lower-case method takes an open Tx so that it can join other writes, as updateUploadSize
// does in SaveUploadScan; the public one wraps it in a job of its own. The same split recurs
// below.
errors::ErrorPtr Storage::UpdateUploadState(const std::string& uploadID, State state) {
  return writeJob(storageManager_, [&](Tx& tx) { return updateUploadState(tx, uploadID, state); });
}

// The end passes through endTimeOf as it does in SaveUploadInfo, so an end that is not set is
// stored in the same form by both.
errors::ErrorPtr Storage::updateUploadEnd(Tx& tx, const std::string& uploadID,
                                          std::optional<base::Time> end) {
  return execStatement(tx, "UPDATE Uploads SET End=? WHERE TransferID=?",
                       {storage::ToValue(endTimeOf(end)), uploadID}, "failed to update upload end time",
                       errors::kCodeUpdate);
}

errors::ErrorPtr Storage::UpdateUploadEnd(const std::string& uploadID, std::optional<base::Time> end) {
  return writeJob(storageManager_, [&](Tx& tx) { return updateUploadEnd(tx, uploadID, end); });
}

errors::ErrorPtr Storage::updateUploadSize(Tx& tx, const std::string& uploadID, int64_t size) {
  return execStatement(tx, "UPDATE Uploads SET Size=? WHERE TransferID=?", {size, uploadID},
                       "failed to update upload size", errors::kCodeUpdate);
}

errors::ErrorPtr Storage::UpdateUploadSize(const std::string& uploadID, int64_t size) {
  return writeJob(storageManager_, [&](Tx& tx) { return updateUploadSize(tx, uploadID, size); });
}

// Changes this one column; FIFORank keeps its value and no event is told.
errors::ErrorPtr Storage::UpdateUploadPriority(const std::string& transferID, int32_t priority) {
  return execJob(storageManager_, "UPDATE Uploads SET Priority=? WHERE TransferID=?",
                 {storage::ToValue(priority), transferID}, "failed to update db upload priority",
                 errors::kCodeUpdate);
}

// The value replaces the old one and is not added to it. Nothing compares it with the stored
// progress or with Size, so a lower number is written too.
errors::ErrorPtr Storage::updateUploadProgress(Tx& tx, const std::string& transferID, int64_t progress) {
  return execStatement(tx, "UPDATE Uploads SET Progress=? WHERE TransferID=?", {progress, transferID},
                       "failed to update upload progress", errors::kCodeUpdate);
}

errors::ErrorPtr Storage::UpdateUploadProgress(const std::string& uploadID, int64_t progress) {
  return writeJob(storageManager_, [&](Tx& tx) { return updateUploadProgress(tx, uploadID, progress); });
}

// Stores the error's code and text and sets FIFORank to -1 in the same statement. State is left
// alone: updateUploadState writes kError but tells nothing for it, so the event for a failed
// upload comes from here. A null err still writes all three columns, without an event.
errors::ErrorPtr Storage::updateUploadError(Tx& tx, const std::string& uploadID,
                                            const errors::ErrorPtr& err) {
  bool found = false;
  // Receives the returned TransferID, which is asked for only so that a changed row shows up in
  // found; the value itself is not used.
  std::string id;
  auto failed = changeRow(
      tx, "UPDATE Uploads SET ErrorCode=?, ErrorText=?, FIFORank=? WHERE TransferID=? RETURNING TransferID",
      {errorCodeOf(err), errorTextOf(err), int64_t{-1}, uploadID}, "failed to update upload error",
      errors::kCodeUpdate, found, id);
  if (found && err) TellTransferError(true, uploadID, err);
  return failed;
}

errors::ErrorPtr Storage::UpdateUploadError(const std::string& uploadID,
                                            const errors::ErrorPtr& uploadError) {
  return writeJob(storageManager_, [&](Tx& tx) { return updateUploadError(tx, uploadID, uploadError); });
}

errors::ErrorPtr Storage::UpdateDownloadPackageToken(const std::string& downloadID,
                                                     const std::string& packageToken) {
  return execJob(storageManager_, "UPDATE Downloads SET PackageToken=? WHERE TransferID=?",
                 {packageToken, downloadID}, "failed to update download package token", errors::kCodeUpdate);
}

// Works on Downloads as updateUploadState does on Uploads, with the same two conditions for the
// event: the row was found and the state is not kError.
errors::ErrorPtr Storage::updateDownloadState(Tx& tx, const std::string& downloadID, State state) {
  bool found = false;
  int64_t size = 0;
  auto err = changeRow(tx, "UPDATE Downloads SET State=? WHERE TransferID=? RETURNING Size",
                       {std::string(String(state)), downloadID}, "failed to update download state",
                       errors::kCodeUpdate, found, size);
  // An error is told with its code, by the error's own write.
  if (found && state != State::kError) TellTransferState(false, downloadID, state, size);
  return err;
}

errors::ErrorPtr Storage::UpdateDownloadState(const std::string& downloadID, State state) {
  return writeJob(storageManager_, [&](Tx& tx) { return updateDownloadState(tx, downloadID, state); });
}

// Runs as a job of its own through execJob, where uploads go through updateUploadEnd. Both pass
// the end through endTimeOf, so the two tables hold it in the same form.
errors::ErrorPtr Storage::UpdateDownloadEnd(const std::string& transferID, std::optional<base::Time> end) {
  return execJob(storageManager_, "UPDATE Downloads SET End=? WHERE TransferID=?",
                 {storage::ToValue(endTimeOf(end)), transferID}, "failed to update download end time",
                 errors::kCodeUpdate);
}

errors::ErrorPtr Storage::UpdateDownloadSize(const std::string& transferID, int64_t size) {
  return execJob(storageManager_, "UPDATE Downloads SET Size=? WHERE TransferID=?", {size, transferID},
                 "failed to update download size", errors::kCodeUpdate);
}

errors::ErrorPtr Storage::UpdateDownloadPriority(const std::string& transferID, int32_t priority) {
  return execJob(storageManager_, "UPDATE Downloads SET Priority=? WHERE TransferID=?",
                 {storage::ToValue(priority), transferID}, "failed to update db download priority",
                 errors::kCodeUpdate);
}

// Overwrites the stored progress without comparing the two, as for uploads.
errors::ErrorPtr Storage::updateDownloadProgress(Tx& tx, const std::string& transferID, int64_t progress) {
  return execStatement(tx, "UPDATE Downloads SET Progress=? WHERE TransferID=?", {progress, transferID},
                       "failed to update download progress", errors::kCodeUpdate);
}

errors::ErrorPtr Storage::UpdateDownloadProgress(const std::string& transferID, int64_t progress) {
  return writeJob(storageManager_, [&](Tx& tx) { return updateDownloadProgress(tx, transferID, progress); });
}

// Repeats updateUploadError for Downloads, including the FIFORank of -1 and the silence on a null
// err. A change to how errors are stored or told has to be made in both.
errors::ErrorPtr Storage::updateDownloadError(Tx& tx, const std::string& downloadID,
                                              const errors::ErrorPtr& err) {
  bool found = false;
  std::string id;
  auto failed = changeRow(
      tx, "UPDATE Downloads SET ErrorCode=?, ErrorText=?, FIFORank=? WHERE TransferID=? RETURNING TransferID",
      {errorCodeOf(err), errorTextOf(err), int64_t{-1}, downloadID}, "failed to update download error",
      errors::kCodeUpdate, found, id);
  if (found && err) TellTransferError(false, downloadID, err);
  return failed;
}

errors::ErrorPtr Storage::UpdateDownloadError(const std::string& transferID, const errors::ErrorPtr& error) {
  return writeJob(storageManager_, [&](Tx& tx) { return updateDownloadError(tx, transferID, error); });
}

// Deletes.

errors::ErrorPtr Storage::DeleteUpload(const std::string& uploadID) {
  // Declared outside the lambda because the check after the job needs it.
  bool found = false;
  auto deleted = writeJob(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    std::string id;
    // RETURNING shows whether this call removed the row. Only an error stops the job at this
    // point; found is not tested before the statements that follow.
    if (auto e = changeRow(tx, "DELETE FROM Uploads WHERE TransferID=? RETURNING TransferID", {uploadID},
                           "failed to delete upload", errors::kCodeDelete, found, id)) {
      return e;
    }
    // Every statement here must have exactly one question mark, as the loop binds just uploadID.
    const std::pair<const char*, const char*> statements[] = {
        {"DELETE FROM UploadEmptyDirs WHERE UploadID=?", "failed to delete upload empty dirs"},
        {"DELETE FROM UploadPubNubProgressPublishers WHERE UploadID=?",
         "failed to delete upload pubnub progress publisher"},
    };
    for (auto [sql, failure] : statements) {
      if (auto e = execStatement(tx, sql, {uploadID}, failure, errors::kCodeDelete)) return e;
    }
    return cleanupTransferItemsAndMetadata(tx, uploadID);
  });
  // Told once, by the delete that removed the row.
  if (!deleted && found) TellDeleted(true, uploadID);
  return deleted;
}

errors::ErrorPtr Storage::DeleteDownload(const std::string& downloadID) {
  bool found = false;
  // Shorter than the job in DeleteUpload, since the empty directories and PubNub publishers are
  // kept for uploads only. Items and metadata are cleared by the same call for both kinds.
  auto deleted = writeJob(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    std::string id;
    if (auto e = changeRow(tx, "DELETE FROM Downloads WHERE TransferID=? RETURNING TransferID", {downloadID},
                           "failed to delete download", errors::kCodeDelete, found, id)) {
      return e;
    }
    return cleanupTransferItemsAndMetadata(tx, downloadID);
  });
  // A repeated delete of the same id finds no row and tells nothing.
  if (!deleted && found) TellDeleted(false, downloadID);
  return deleted;
}

errors::ErrorPtr Storage::DeleteUploads(const std::vector<State>& states) {
  return deleteTransfers(states, "Uploads");
}

errors::ErrorPtr Storage::DeleteDownloads(const std::vector<State>& states) {
  return deleteTransfers(states, "Downloads");
}

// Deletes the transfers in any of the given states, together with the rows that depend on them, in
// one job. Dependent rows are found by a subselect on the main table and not by ids read
// beforehand, so the main table's own rows must go last. An empty list or another table name
// returns null without starting a job.
errors::ErrorPtr Storage::deleteTransfers(const std::vector<State>& states, const std::string& tableName) {
  // The table name comes from this fixed pair only; the states are bound.
  if (states.empty() || (tableName != "Uploads" && tableName != "Downloads")) return nullptr;
  const bool uploads = tableName == "Uploads";
  std::string marks;
  std::string listed;  // [paused error]
  std::vector<Value> names;
  // For paused and error this gives the marks "?, ?", the list "paused error" and two names. Marks
  // and names grow together, so the placeholders and the bound values agree in number; a state
  // given twice adds one of each and still selects the same rows.
  for (State s : states) {
    marks += marks.empty() ? "?" : ", ?";
    if (!listed.empty()) listed += ' ';
    listed += String(s);
    names.emplace_back(std::string(String(s)));
  }
  std::string lower = tableName;
  // The lower-case name appears in the failure texts only, while the SQL keeps tableName. The
  // lambda takes unsigned char because tolower is undefined for negative values other than EOF,
  // which a plain char can hold.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Each statement below contains the marks exactly once, through this subselect or directly,
  // which is why the same names can be bound to all of them. A statement with a second copy would
  // need the values twice.
  const std::string chosen =
      fmt::format("SELECT t.TransferID FROM {} t WHERE State IN ({})", tableName, marks);

  struct Statement {
    std::string sql;
    std::string failure;
  };
  // The order matters: verified chunks are found through the item ids in TransferItems. With the
  // items deleted first, the inner select would come back empty and the chunk rows would stay
  // behind.
  std::vector<Statement> statements = {
      {fmt::format("DELETE FROM TransferMetadata WHERE TransferID IN ({})", chosen),
       fmt::format("failed to batch delete {} TransferMetadata", lower)},
      {fmt::format("DELETE FROM TransferItemMetadata WHERE TransferID IN ({})", chosen),
       fmt::format("failed to batch delete {} TransferItemMetadata", lower)},
      {fmt::format(
           "DELETE FROM TransferChunksVerified WHERE ItemID IN (SELECT i.ItemID FROM TransferItems i WHERE "
           "TransferID IN ({}))",
           chosen),
       fmt::format("failed to batch delete {} TransferChunksVerified", lower)},
      {fmt::format("DELETE FROM TransferItems WHERE TransferID IN ({})", chosen),
       fmt::format("failed to batch delete {} TransferItems", lower)},
  };
  // These two tables belong to uploads alone, and their statements also have to run while the
  // Uploads rows still exist.
  if (uploads) {
    statements.push_back({fmt::format("DELETE FROM UploadEmptyDirs WHERE UploadID IN ({})", chosen),
                          fmt::format("failed to batch delete {} empty dirs", lower)});
    statements.push_back(
        {fmt::format("DELETE FROM UploadPubNubProgressPublishers WHERE UploadID IN ({})", chosen),
         fmt::format("failed to batch delete {} pubnub progress publishers", lower)});
  }
  // Has to stay the last statement, as the ones before it look up their ids in this table. For
  // uploads in paused and error its failure text reads "failed to delete uploads ([paused
  // error])".
  statements.push_back({fmt::format("DELETE FROM {} WHERE State IN ({})", tableName, marks),
                        fmt::format("failed to delete {} ([{}])", lower, listed)});

  // The SQL is complete before the job starts, so the job only executes it. The first failure
  // skips the remaining statements and is returned with the text of its own step.
  return writeJob(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    for (const Statement& s : statements) {
      if (auto e = execStatement(tx, s.sql, names, s.failure, errors::kCodeDelete)) return e;
    }
    return nullptr;
  });
}

}  // namespace vusk::transfer
