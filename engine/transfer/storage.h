#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/transfer/download.h"
#include "engine/transfer/state_change.h"
#include "engine/transfer/store_listing.h"
#include "engine/transfer/upload.h"
#include "net/progress/publisher.h"
#include "pkg/base/time.h"
#include "pkg/chunks/chunk_set.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "pkg/storage/sqlite.h"
#include "pkg/storage/storage.h"

namespace vusk::transfer {

// Stored transfers counted by state. TotalSpeed (bytes per second) is the registry's to fill.
struct DownloadsSummary {
  int32_t Complete = 0;
  int32_t Error = 0;
  int32_t Paused = 0;
  int32_t Transferring = 0;
  int32_t Total = 0;  // every stored download, whatever its state
  float TotalSpeed = 0;
  bool operator==(const DownloadsSummary&) const = default;
};

struct UploadsSummary {
  int32_t Complete = 0;
  int32_t Error = 0;
  int32_t Idle = 0;
  int32_t Paused = 0;
  int32_t Transferring = 0;
  int32_t Total = 0;
  float TotalSpeed = 0;
  bool operator==(const UploadsSummary&) const = default;
};

struct TransfersSummary {
  DownloadsSummary Downloads;
  UploadsSummary Uploads;
  bool operator==(const TransfersSummary&) const = default;
};

// The whole stored row of a new upload, with its PubNub publishers and empty directories
// (SaveUploadInfo).
struct UploadInfo {
  std::string uploadID{};
  State state = State::kPaused;
  errors::ErrorPtr uploadErr{};
  base::Time start{};
  std::optional<base::Time> end{};
  UploadType uploadType = UploadType::kTeamUpload;
  std::string ownerID{};
  std::string teamspaceID{};
  std::string name{};
  std::string description{};
  std::string packageID{};
  std::string packageName{};
  std::string packageToken{};
  std::vector<std::shared_ptr<progress::Publisher>> progressPublishers{};
  std::vector<EmptyDirectory> emptyDirs{};
  std::string source{};
  std::string sourceID{};
  int32_t priority = 0;
  int32_t fifoRank = -1;
  int64_t chunkSize = 0;
  bool verified = false;
  std::optional<PropertyMap> properties{};
};

// The whole stored row of a new download (SaveDownloadInfo).
struct DownloadInfo {
  std::string transferID{};
  State state = State::kPaused;
  errors::ErrorPtr downloadErr{};
  base::Time start{};
  std::optional<base::Time> end{};
  std::string name{};
  std::string description{};
  DownloadType downloadType = DownloadType::kUserDownload;
  std::string packageID{};
  std::string packageName{};
  std::string packageToken{};
  std::string linkID{};
  std::string linkSecret{};
  std::optional<std::string> linkPassword{};  // none is stored as the empty text
  std::string dstFolder{};
  std::string source{};
  std::string sourceID{};
  std::string teamspaceID{};
  int32_t priority = 0;
  int32_t fifoRank = -1;
  int64_t chunkSize = 0;
  bool verified = false;
  std::optional<PropertyMap> properties{};
};

// The stored values of one Uploads row, in the order the row readers select them.
struct UploadRow {
  std::string uploadID, state;
  int64_t size = 0, totalProgressDB = 0;
  int64_t errorCode = 0;
  std::string errorText;
  base::Time start, end;
  int64_t uploadType = 0;
  std::string ownerID, teamspaceID, name, description, packageID, packageName, packageToken, source, sourceID;
  int priority = 0, fifoRank = 0;
  int64_t chunkSize = 0;
  bool verified = false;
  std::string propertiesDB;
  bool itemInError = false;  // one of its item rows is in the error state
};

// The stored values of one Downloads row, in the same order.
struct DownloadRow {
  std::string downloadID, state;
  int64_t size = 0, totalProgressDB = 0;
  int64_t errorCode = 0;
  std::string errorText;
  base::Time start, end;
  std::string name, description;
  int64_t downloadType = 0;
  std::string packageID, packageName, packageToken, linkID, linkSecret, linkPassword, dstFolder, source,
      sourceID, teamspaceID;
  int priority = 0, fifoRank = 0;
  int64_t chunkSize = 0;
  bool verified = false;
  std::string propertiesDB;
  bool itemInError = false;
};

// The transfer store: uploads, downloads and their items in the state database. Every operation
// runs as a job of the database job queue; the store keeps no state of its own.
//
// Source files: storage.cpp (building, loading, summary), storage_helpers.cpp (row readers,
// table creators), storage_migrations.cpp (the schema steps), storage_metadata.cpp (orphaned blobs);
// the writes, blobs, verification and listing in the store_*.cpp files.
class Storage : public StateWriter {
 public:
  Storage(storage::Manager& storageManager, logging::LoggerPtr logger)
      : storageManager_(storageManager), logger_(std::move(logger)) {}
  ~Storage() override = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // Every transfer and item left "transferring" becomes "paused"; run once at start, before
  // anything loads a transfer.
  errors::ErrorPtr SetTransferringTransfersToPaused();

  // Both lists; a failure of either is logged and gives an empty list in its place.
  std::pair<std::vector<UploadPtr>, std::vector<DownloadPtr>> LoadAll(bool loadItems);
  // One transfer, with its items.
  errors::Result<UploadPtr> LoadUpload(const std::string& uploadID);
  errors::Result<DownloadPtr> LoadDownload(const std::string& downloadID);
  // Every stored transfer of one direction, in row order. A row that cannot be made into a
  // record is logged and left out; a row that cannot be read fails the whole list.
  errors::Result<std::vector<UploadPtr>> LoadUploads(bool loadItems);
  errors::Result<std::vector<DownloadPtr>> LoadDownloads(bool loadItems);
  errors::Result<TransfersSummary> LoadTransfersSummary();
  // The ids of the stored transfers that load (without items) as paused, in row order; read
  // from the rows, without building the transfers.
  struct PausedIDs {
    std::vector<std::string> uploads;
    std::vector<std::string> downloads;
  };
  errors::Result<PausedIDs> LoadPausedTransferIDs();
  // For each stored download that loads, in row order: the local path of one of its items,
  // absent when it has none. What a loaded download's disk id comes from, without loading it.
  errors::Result<std::vector<std::optional<std::string>>> LoadDownloadItemPaths();
  // What the FIFO ranking reads of one direction, in one job: the stored transfers still in the
  // queue that are not among the held ids (loaded without items), with withRanked also the
  // finished ones still ranked, the named ones whatever their state, and the number of stored
  // transfers counting each of the held ids not stored as one more. Rows out of the queue are
  // counted, never parsed.
  struct FIFOQueue {
    std::vector<TransferPtr> queued;
    std::vector<TransferPtr> named;
    int64_t total = 0;
  };
  errors::Result<FIFOQueue> LoadFIFOQueue(bool upload, bool withRanked,
                                          const std::vector<std::string>& namedIDs,
                                          const std::vector<std::string>& heldIDs);
  errors::Result<bool> UploadExists(const std::string& id);
  errors::Result<bool> DownloadExists(const std::string& id);

  // Whole rows, single columns and deletes of transfers (store_save.cpp). Updates and deletes
  // address rows by id: one that matches no row succeeds and changes nothing.

  // The whole Uploads row of a new upload (Size and Progress 0), its PubNub publishers and its
  // empty directories, in one job.
  errors::ErrorPtr SaveUploadInfo(const UploadInfo& info);
  // The whole Downloads row of a new download (Size and Progress 0).
  errors::ErrorPtr SaveDownloadInfo(const DownloadInfo& info);
  // One row per empty directory the upload holds when the job runs; rows are only added.
  errors::ErrorPtr SaveUploadEmptyDirectories(const UploadPtr& upload);
  // What a scan adds to an upload, in one job: the new items' rows, the empty directories the
  // upload holds when the job runs, and its size. The first failure is returned and stores none.
  errors::ErrorPtr SaveUploadScan(const UploadPtr& upload, const std::vector<ItemPtr>& items, int64_t size);

  errors::ErrorPtr UpdateUploadPackageToken(const std::string& uploadID, const std::string& packageToken);
  errors::ErrorPtr UpdateUploadState(const std::string& uploadID, State state);
  errors::ErrorPtr UpdateUploadEnd(const std::string& uploadID, std::optional<base::Time> end);
  errors::ErrorPtr UpdateUploadSize(const std::string& uploadID, int64_t size);
  errors::ErrorPtr UpdateUploadPriority(const std::string& transferID, int32_t priority);
  errors::ErrorPtr UpdateUploadProgress(const std::string& uploadID, int64_t progress);
  // Records the error (or clears it when null) and takes the upload out of its FIFO queue.
  errors::ErrorPtr UpdateUploadError(const std::string& uploadID, const errors::ErrorPtr& uploadError);
  errors::ErrorPtr UpdateDownloadPackageToken(const std::string& downloadID, const std::string& packageToken);
  errors::ErrorPtr UpdateDownloadState(const std::string& downloadID, State state);
  errors::ErrorPtr UpdateDownloadEnd(const std::string& transferID, std::optional<base::Time> end);
  errors::ErrorPtr UpdateDownloadSize(const std::string& transferID, int64_t size);
  errors::ErrorPtr UpdateDownloadPriority(const std::string& transferID, int32_t priority);
  errors::ErrorPtr UpdateDownloadProgress(const std::string& transferID, int64_t progress);
  // Records the error (or clears it when null) and takes the download out of its FIFO queue.
  errors::ErrorPtr UpdateDownloadError(const std::string& transferID, const errors::ErrorPtr& error);

  // One transfer with every row that depends on it, in one job.
  errors::ErrorPtr DeleteUpload(const std::string& uploadID);
  errors::ErrorPtr DeleteDownload(const std::string& downloadID);
  // Every stored transfer in one of the states, with its dependent rows; transfers in memory
  // are not touched.
  errors::ErrorPtr DeleteUploads(const std::vector<State>& states);
  errors::ErrorPtr DeleteDownloads(const std::vector<State>& states);

  // Item rows, stored ranges, chunk completions and FIFO ranks (store_items.cpp).

  // One TransferItems row per item, in one job: an item already stored fails them all.
  errors::ErrorPtr SaveTransferItemInfos(const TransferPtr& transfer, const std::vector<ItemPtr>& items);
  errors::ErrorPtr UpdateTransferItemState(const std::string& itemID, State state);
  errors::ErrorPtr UpdateTransferItemError(const std::string& itemID, const errors::ErrorPtr& itemErr);
  errors::ErrorPtr UpdateTransferItemPath(const std::string& itemID, const std::string& path);
  errors::ErrorPtr UpdateTransferItemFileID(const std::string& itemID, const std::string& fileID);
  errors::ErrorPtr UpdateTransferItemSize(const std::string& itemID, int64_t size);
  // Overwrites the stored ranges with the list as given; none is stored as null.
  errors::ErrorPtr SaveTransferItemProgress(const std::string& itemID,
                                            const std::optional<std::vector<chunks::Chunk>>& progress);
  // Adds one range to, or removes one from, the item's stored ranges.
  errors::ErrorPtr SaveTransferItemChunk(const std::string& itemID, const chunks::Chunk& chunk);
  errors::ErrorPtr ClearTransferItemChunk(const std::string& itemID, const chunks::Chunk& chunk);
  // The item's row and its blobs.
  errors::ErrorPtr DeleteTransferItem(const std::string& itemID);
  // In one transaction: the item's blob collName, the ranges, their verification (only when the
  // storage compared their digest: hashVerified) and the upload's progress.
  errors::ErrorPtr SaveUploadChunkCompletion(const std::string& uploadID, const std::string& itemID,
                                             const std::string& collName,
                                             const std::vector<uint8_t>& collData,
                                             const std::vector<chunks::Chunk>& chunksToSave,
                                             int64_t totalSavedProgress, bool hashVerified = true);
  // Every write of the change in one transaction (store_state.cpp); a failed one stores none.
  ChangeFailure ApplyStateChange(const StateChange& change) override;
  // In one transaction: the saved ranges, the verified ranges and the download's progress.
  errors::ErrorPtr SaveDownloadChunkCompletion(const std::string& downloadID, const std::string& itemID,
                                               const std::vector<chunks::Chunk>& chunksToSave,
                                               const std::vector<chunks::Chunk>& validatedChunks,
                                               int64_t totalSavedProgress);
  // SaveDownloadChunkCompletion and then VerifyTransferItemHashes in the same transaction: a
  // file's last checked pieces and its verified flag cost one write. A flag that cannot be set
  // (its failure in unverified) undoes only itself; a failure of the pieces stores nothing.
  errors::ErrorPtr SaveDownloadChunkCompletionAndVerify(const std::string& downloadID, const ItemPtr& item,
                                                        const std::vector<chunks::Chunk>& chunksToSave,
                                                        const std::vector<chunks::Chunk>& validatedChunks,
                                                        int64_t totalSavedProgress,
                                                        errors::ErrorPtr& unverified);
  // The items of each download (the flag is not looked at).
  using BatchProgressItems = std::map<ItemPtr, bool>;
  struct BatchProgressErrors {
    std::map<TransferPtr, errors::ErrorPtr> downloadErrors;
    std::map<TransferPtr, std::map<ItemPtr, errors::ErrorPtr>> itemErrors;
  };
  // The progress of several downloads and of chosen items of each, in one transaction that
  // commits every write that succeeded; the failures come back by download and item.
  BatchProgressErrors UpdateBatchDownloadProgress(const std::map<TransferPtr, BatchProgressItems>& updateMap);
  // The FIFO rank each transfer holds when the job runs; one failure stores none of them.
  errors::ErrorPtr SaveUploadFIFORanks(const std::map<std::string, TransferPtr>& uploads);
  errors::ErrorPtr SaveDownloadFIFORanks(const std::map<std::string, TransferPtr>& downloads);

  // Named blobs of transfers and items (store_metadata.cpp). A missing blob fails its load
  // (0x30010).
  errors::ErrorPtr SaveTransferMetadata(const std::string& transferID, const std::string& name,
                                        const std::vector<uint8_t>& data);
  errors::Result<std::vector<uint8_t>> LoadTransferMetadata(const std::string& transferID,
                                                            const std::string& name);
  errors::ErrorPtr DeleteTransferMetadata(const std::string& transferID, const std::string& name);
  errors::ErrorPtr SaveTransferItemMetadata(const std::string& transferID, const std::string& itemID,
                                            const std::string& name, const std::vector<uint8_t>& data);
  errors::Result<std::vector<uint8_t>> LoadTransferItemMetadata(const std::string& itemID,
                                                                const std::string& name);
  errors::ErrorPtr DeleteTransferItemMetadata(const std::string& itemID, const std::string& name);
  // Which of the items hold a blob of that name, read in one go.
  errors::Result<std::set<std::string>> TransferItemsWithMetadata(const std::vector<std::string>& itemIDs,
                                                                  const std::string& name);

  // Hash-verified ranges and flags (store_verification.cpp).
  errors::ErrorPtr SaveHashVerifiedChunk(const std::string& itemID, const chunks::Chunk& chunk);
  // True only for a recorded range with exactly these bounds.
  errors::Result<bool> IsChunkHashVerified(const std::string& itemID, const chunks::Chunk& chunk);
  // Sets the item's flag once its recorded ranges cover the whole file, and drops its ranges.
  errors::ErrorPtr VerifyTransferItemHashes(const ItemPtr& item);
  // Sets the download's flag once none of its file items (skipped ones aside) is unverified.
  errors::ErrorPtr VerifyDownloadHashes(const DownloadPtr& download);

  // The filtered, sorted, paged listing (store_listing.cpp). sortField must be one of
  // kTransferSortFields (for one direction, one of its own columns); any other is refused.
  errors::Result<TransferPage> LoadPaginatedTransfers(const TransferQuery& query);

  // The logger the store warns on; the registry over it uses the same one.
  const logging::LoggerPtr& Logger() const { return logger_; }

  // For jobs of the registry that change memory and files along with rows (finalising): runs the
  // unit as one job of the database queue and waits for it; the statements below run inside it.
  errors::ErrorPtr RunJob(storage::Work work) const;
  static errors::ErrorPtr updateUploadState(storage::Tx& tx, const std::string& uploadID, State state);
  static errors::ErrorPtr updateDownloadState(storage::Tx& tx, const std::string& downloadID, State state);
  // The error with the rank -1, as every recorded failure of a transfer is stored.
  static errors::ErrorPtr updateUploadError(storage::Tx& tx, const std::string& uploadID,
                                            const errors::ErrorPtr& err);
  static errors::ErrorPtr updateDownloadError(storage::Tx& tx, const std::string& downloadID,
                                              const errors::ErrorPtr& err);
  static errors::ErrorPtr updateTransferItemError(storage::Tx& tx, const std::string& itemID,
                                                  const errors::ErrorPtr& err);
  static errors::ErrorPtr updateUploadEnd(storage::Tx& tx, const std::string& uploadID,
                                          std::optional<base::Time> end);
  static errors::ErrorPtr updateDownloadProgress(storage::Tx& tx, const std::string& transferID,
                                                 int64_t progress);
  static errors::ErrorPtr updateTransferItemState(storage::Tx& tx, const std::string& itemID, State state);
  static errors::ErrorPtr updateTransferItemPath(storage::Tx& tx, const std::string& itemID,
                                                 const std::string& path);
  // The item's verified flag alone (its verified ranges are the caller's).
  static errors::ErrorPtr markTransferItemVerified(storage::Tx& tx, const std::string& itemID);
  static errors::ErrorPtr updateTransferItemPackagePath(storage::Tx& tx, const std::string& itemID,
                                                        const std::string& packagePath);
  // A file item's completion in one write of its row: the state (told as updateTransferItemState
  // tells it), and with them the ranges when given, the verified flag when set and the path when
  // given. Each write of the row rewrites it and moves its state index entries.
  struct ItemCompletion {
    std::optional<std::string> ranges{};  // marshalled, as itemRangesWith gives them
    bool verified = false;
    std::optional<std::string> path{};
  };
  static errors::ErrorPtr completeTransferItem(storage::Tx& tx, const std::string& itemID,
                                               const ItemCompletion& with);
  // The item's stored ranges with chunk added, marshalled for completeTransferItem.
  static errors::Result<std::string> itemRangesWith(storage::Tx& tx, const std::string& itemID,
                                                    const chunks::Chunk& chunk);
  // Reads the item's stored ranges, applies operation to them and writes them back.
  static errors::ErrorPtr updateTransferItemChunk(storage::Tx& tx, const std::string& itemID,
                                                  const std::function<void(chunks::ChunkSet&)>& operation);
  // The saved and verified ranges of a download's item and the download's progress.
  static errors::ErrorPtr saveDownloadChunkCompletion(storage::Tx& tx, const std::string& downloadID,
                                                      const std::string& itemID,
                                                      const std::vector<chunks::Chunk>& chunksToSave,
                                                      const std::vector<chunks::Chunk>& validatedChunks,
                                                      int64_t totalSavedProgress);
  // Sets the upload's flag once none of its file items, in any state, is unverified.
  static errors::ErrorPtr verifyUploadHashes(storage::Tx& tx, const UploadPtr& upload);

 protected:
  // The selected columns after TransferID, and the scans that fill a row from them (with the id
  // first when withID).
  static const char* const kUploadColumns;
  static const char* const kDownloadColumns;
  static base::FailurePtr scanUploadRow(storage::Rows& rows, UploadRow& row, bool withID);
  static base::FailurePtr scanDownloadRow(storage::Rows& rows, DownloadRow& row, bool withID);
  static base::FailurePtr scanUploadRow(storage::Row& row, UploadRow& out);
  static base::FailurePtr scanDownloadRow(storage::Row& row, DownloadRow& out);

  // Row readers, run inside a transaction the caller holds. Loading items also corrects the
  // row's sizes, progress and completed state from them.
  errors::Result<UploadPtr> parseUploadSQL(storage::Tx& tx, bool loadItems, UploadRow row) const;
  errors::Result<DownloadPtr> parseSQLDownload(storage::Tx& tx, bool loadItems, DownloadRow row) const;
  // The rows in their order (item ids are unique).
  errors::Result<std::vector<ItemPtr>> loadTransferItemsSQL(storage::Tx& tx,
                                                            const std::string& transferID) const;
  static errors::Result<std::vector<std::shared_ptr<progress::Publisher>>> loadUploadPubNubProgressPublishers(
      storage::Tx& tx, const std::string& uploadID);
  static errors::Result<std::vector<EmptyDirectory>> loadUploadEmptyDirsSQL(storage::Tx& tx,
                                                                            const std::string& uploadID);
  // Deletes a transfer's metadata, verified chunks, items and item metadata.
  static errors::ErrorPtr cleanupTransferItemsAndMetadata(storage::Tx& tx, const std::string& transferID);

  // A loaded record takes the stored values that its constructor does not.
  struct StoredValues {
    State state = State::kPaused;
    int64_t size = 0;
    int64_t savedProgress = 0;
    errors::ErrorPtr err{};
    base::Time start{};
    std::optional<base::Time> end{};
    int32_t fifoRank = -1;
    bool verified = false;
    // Indexed by id and path, a later item taking the path of an earlier one.
    std::vector<ItemPtr> items{};
  };
  static void fillRecord(TransferRecord& r, StoredValues v);
  // Loaded without items, a transfer takes the error of one of its item rows in the error state.
  static errors::ErrorPtr itemErrorWithoutItems(storage::Tx& tx, TransferRecord& r, std::string_view failure);

  // Statements that run inside another job's transaction.
  static errors::ErrorPtr updateUploadProgress(storage::Tx& tx, const std::string& transferID,
                                               int64_t progress);
  static errors::ErrorPtr saveUploadEmptyDirectories(storage::Tx& tx, const std::string& uploadID,
                                                     const std::vector<EmptyDirectory>& emptyDirectories);
  static errors::ErrorPtr saveTransferItemInfos(storage::Tx& tx, const std::string& transferID,
                                                const std::vector<ItemPtr>& items);
  static errors::ErrorPtr updateUploadSize(storage::Tx& tx, const std::string& uploadID, int64_t size);
  // tableName is "Uploads" or "Downloads"; anything else, or no state, deletes nothing.
  errors::ErrorPtr deleteTransfers(const std::vector<State>& states, const std::string& tableName);

  // data is the encoded list of ranges.
  static errors::ErrorPtr saveTransferItemProgress(storage::Tx& tx, const std::string& data,
                                                   const std::string& itemID);

  static errors::ErrorPtr deleteTransferMetadata(storage::Tx& tx, const std::string& transferID,
                                                 const std::string& name);
  static errors::ErrorPtr saveTransferItemMetadata(storage::Tx& tx, const std::string& transferID,
                                                   const std::string& itemID, const std::string& name,
                                                   const std::vector<uint8_t>& data);
  static errors::ErrorPtr deleteTransferItemMetadata(storage::Tx& tx, const std::string& itemID,
                                                     const std::string& name);

  static errors::ErrorPtr saveHashVerifiedChunk(storage::Tx& tx, const std::string& itemID,
                                                const chunks::Chunk& chunk);
  // The undo of the item's flag comes back with the failure of the last step too.
  static errors::Result<std::function<void()>> verifyTransferItemHashes(storage::Tx& tx, const ItemPtr& item);
  // The same inside a savepoint of the caller's transaction: a failed check (in unverified)
  // undoes only itself; the error is one of the transaction.
  static errors::ErrorPtr verifyInSavepoint(storage::Tx& tx, const ItemPtr& item,
                                            errors::ErrorPtr& unverified,
                                            std::vector<std::function<void()>>& undos);
  // The job's undo of what verifyInSavepoint set in memory, latest first; none for no undos.
  static std::function<void()> undoAll(std::vector<std::function<void()>> undos);
  // The item's recorded ranges, merged.
  static errors::Result<std::unique_ptr<chunks::ChunkSet>> getCompleteChunkVerificationSet(
      storage::Tx& tx, const ItemPtr& item);

  // The listing of one direction, inside the listing's transaction.
  errors::Result<TransferPage> loadPaginatedUploads(storage::Tx& tx, const TransferQuery& query,
                                                    bool loadTransferItems) const;
  errors::Result<TransferPage> loadPaginatedDownloads(storage::Tx& tx, const TransferQuery& query,
                                                      bool loadTransferItems) const;
  errors::Result<TransferPage> loadPaginatedBoth(storage::Tx& tx, const TransferQuery& query,
                                                 bool loadTransferItems) const;
  errors::Result<std::unordered_map<std::string, UploadPtr>> loadUploadsByIDs(
      storage::Tx& tx, const std::vector<std::string>& ids, bool loadTransferItems) const;
  errors::Result<std::unordered_map<std::string, DownloadPtr>> loadDownloadsByIDs(
      storage::Tx& tx, const std::vector<std::string>& ids, bool loadTransferItems) const;
  ListingSide<UploadRow, UploadPtr> uploadSide(bool loadTransferItems) const;
  ListingSide<DownloadRow, DownloadPtr> downloadSide(bool loadTransferItems) const;

  storage::Manager& storageManager_;
  logging::LoggerPtr logger_;
};

// Runs the schema job (the tables at version 15), then returns the store.
errors::Result<std::unique_ptr<Storage>> NewStorage(storage::Manager& storageManager,
                                                    logging::LoggerPtr logger);

// The stored form of a property map ("null" for none), and back; text that is not a JSON object
// or null fails.
errors::Result<std::string> marshalProperties(const std::optional<PropertyMap>& properties);
base::FailurePtr unmarshalProperties(std::string_view text, std::optional<PropertyMap>& out);

}  // namespace vusk::transfer
