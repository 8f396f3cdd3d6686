#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/transfer/download.h"
#include "engine/transfer/held.h"
#include "engine/transfer/item.h"
#include "engine/transfer/state.h"
#include "engine/transfer/state_change.h"
#include "engine/transfer/storage.h"
#include "pkg/base/time.h"
#include "pkg/chunks/chunk.h"
#include "pkg/errors/error.h"

namespace vusk::downloader {

// The transfer registry as the download engine sees it. The registry satisfies it through
// RegistryProgressManager; the engine's tests hand in a fake.
class ProgressManager : public transfer::StateWriter {
 public:
  ~ProgressManager() override = default;
  // States and errors change only through ApplyStateChange, by way of the registry's operations.
  virtual void AsyncAddDownloadFIFORank(const std::string& downloadID) = 0;
  virtual void AsyncRemoveDownloadFIFORank(const std::string& downloadID) = 0;
  virtual void AsyncSendFIFORecalculateConcurrentDownloadsEvent() = 0;
  virtual errors::ErrorPtr ClearTransferItemChunk(const std::string& itemID, const chunks::Chunk& chunk) = 0;
  virtual errors::ErrorPtr DeleteTransferItem(const std::string& transferID, const std::string& itemID) = 0;
  // One reference taken on each.
  virtual std::vector<transfer::Held<transfer::Download>> GetInMemoryDownloads() = 0;
  // Named blobs of an item: the engine keeps the identity of the file it made for the item.
  virtual errors::Result<std::vector<uint8_t>> LoadTransferItemMetadata(const std::string& itemID,
                                                                        const std::string& name) = 0;
  // Which of the items hold a blob of that name (one read for them all).
  virtual errors::Result<std::set<std::string>> TransferItemsWithMetadata(
      const std::vector<std::string>& itemIDs, const std::string& name) = 0;
  virtual errors::ErrorPtr SaveTransferItemMetadata(const std::string& transferID, const std::string& itemID,
                                                    const std::string& name,
                                                    const std::vector<uint8_t>& data) = 0;
  virtual errors::Result<bool> IsChunkHashVerified(const std::string& itemID, const chunks::Chunk& chunk) = 0;
  virtual void RemoveDownloadFIFORank(const std::string& downloadID) = 0;
  // One store operation: the saved ranges, the verified ranges and the download's total.
  virtual errors::ErrorPtr SaveDownloadChunkCompletion(const std::string& downloadID,
                                                       const std::string& itemID,
                                                       const std::vector<chunks::Chunk>& chunksToSave,
                                                       const std::vector<chunks::Chunk>& validatedChunks,
                                                       int64_t totalSavedProgress) = 0;
  // SaveDownloadChunkCompletion, then VerifyTransferItemHashes, in one store operation: a set
  // still not whole leaves the ranges stored and comes back in unverified.
  virtual errors::ErrorPtr SaveDownloadChunkCompletionAndVerify(
      const std::string& downloadID, const transfer::ItemPtr& item,
      const std::vector<chunks::Chunk>& chunksToSave, const std::vector<chunks::Chunk>& validatedChunks,
      int64_t totalSavedProgress, errors::ErrorPtr& unverified) = 0;
  virtual void SendFIFORecalculateConcurrentDownloadsEvent() = 0;
  virtual transfer::Storage::BatchProgressErrors UpdateBatchDownloadProgress(
      const std::map<transfer::TransferPtr, transfer::Storage::BatchProgressItems>& updateMap) = 0;
  // Moves the finished temporary file to its final name (finalName when given, else its name
  // without ".tmp"), never over an existing file, and only when check accepts the file. checked,
  // when given, are the pieces of a whole file checked and flushed and not stored yet: the item
  // is stored verified with it.
  virtual errors::ErrorPtr UpdateDownloadCompleteFile(const transfer::DownloadPtr& download,
                                                      const transfer::ItemPtr& item,
                                                      const std::string& finalName,
                                                      const transfer::FileCheck& check,
                                                      const std::vector<chunks::Chunk>& checked) = 0;
  virtual errors::ErrorPtr UpdateDownloadEnd(const std::string& transferID,
                                             std::optional<base::Time> end) = 0;
  virtual errors::ErrorPtr UpdateDownloadPackageToken(const std::string& downloadID,
                                                      const std::string& packageToken) = 0;
  virtual errors::ErrorPtr UpdateDownloadProgress(const std::string& transferID, int64_t progress) = 0;
  virtual errors::ErrorPtr UpdateDownloadSize(const std::string& transferID, int64_t size) = 0;
  virtual errors::ErrorPtr UpdateTransferItemPath(const std::string& itemID, const std::string& path) = 0;
  virtual errors::ErrorPtr VerifyDownloadHashes(const transfer::DownloadPtr& download) = 0;
  virtual errors::ErrorPtr VerifyTransferItemHashes(const transfer::ItemPtr& item) = 0;
};

}  // namespace vusk::downloader
