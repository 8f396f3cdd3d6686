#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pkg/base/time.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "pkg/progress/publisher.h"
#include "pkg/storage/sqlite.h"
#include "pkg/storage/storage.h"
#include "pkg/transfer/download.h"
#include "pkg/transfer/upload.h"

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
};

// The transfer store: uploads, downloads and their items in the state database. Every operation
// runs as a job of the database job queue; the store keeps no state of its own.
//
// Source files: storage.cpp (building, loading, summary), storage_helpers.cpp (row readers,
// table creators), storage_migrations.cpp (the schema steps), storage_metadata.cpp (blobs).
class Storage {
 public:
  Storage(storage::Manager& storageManager, logging::LoggerPtr logger)
      : storageManager_(storageManager), logger_(std::move(logger)) {}
  virtual ~Storage() = default;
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
  errors::Result<bool> UploadExists(const std::string& id);
  errors::Result<bool> DownloadExists(const std::string& id);

 protected:
  // The selected columns after TransferID, and the scans that fill a row from them (with the id
  // first when withID).
  static const char* const kUploadColumns;
  static const char* const kDownloadColumns;
  static base::FailurePtr scanUploadRow(storage::Rows& rows, UploadRow& row, bool withID);
  static base::FailurePtr scanDownloadRow(storage::Rows& rows, DownloadRow& row, bool withID);
  static base::FailurePtr scanUploadRow(storage::Row& row, UploadRow& out);
  static base::FailurePtr scanDownloadRow(storage::Row& row, DownloadRow& out);

  friend class Manager;  // the registry is built over a store

  // Row readers, run inside a transaction the caller holds. Loading items also corrects the
  // row's sizes, progress and completed state from them.
  errors::Result<UploadPtr> parseUploadSQL(storage::Tx& tx, bool loadItems, const UploadRow& row) const;
  errors::Result<DownloadPtr> parseSQLDownload(storage::Tx& tx, bool loadItems, const DownloadRow& row) const;
  errors::Result<std::unordered_map<std::string, ItemPtr>> loadTransferItemsSQL(
      storage::Tx& tx, const std::string& transferID) const;
  static errors::Result<std::vector<std::shared_ptr<progress::Publisher>>> loadUploadPubNubProgressPublishers(
      storage::Tx& tx, const std::string& uploadID);
  static errors::Result<std::vector<EmptyDirectory>> loadUploadEmptyDirsSQL(storage::Tx& tx,
                                                                            const std::string& uploadID);
  // Deletes a transfer's metadata, verified chunks, items and item metadata.
  static errors::ErrorPtr cleanupTransferItemsAndMetadata(storage::Tx& tx, const std::string& transferID);

  // A loaded record takes the stored values that its constructor does not.
  static void fillRecord(TransferRecord& r, State state, int64_t size, int64_t savedProgress,
                         errors::ErrorPtr err, base::Time start, std::optional<base::Time> end,
                         int32_t fifoRank, bool verified, std::unordered_map<std::string, ItemPtr> items,
                         std::unordered_map<std::string, ItemPtr> paths);
  // Loaded without items, a transfer takes the error of one of its item rows in the error state.
  static errors::ErrorPtr itemErrorWithoutItems(storage::Tx& tx, TransferRecord& r, std::string_view failure);

  storage::Manager& storageManager_;
  logging::LoggerPtr logger_;
};

// Runs the schema job (the tables at version 15), then returns the store.
errors::Result<std::unique_ptr<Storage>> NewStorage(storage::Manager& storageManager,
                                                    logging::LoggerPtr logger);

// The stored form of a property map ("null" for none), and back; text that is not a JSON object
// or null fails.
std::string marshalProperties(const std::optional<PropertyMap>& properties);
base::FailurePtr unmarshalProperties(std::string_view text, std::optional<PropertyMap>& out);

}  // namespace vusk::transfer
