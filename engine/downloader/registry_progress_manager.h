/*
 * Lets code written against ProgressManager work on the transfer registry. The adaptor keeps a
 * shared pointer to the registry and no other state, so several adaptors over one registry see the
 * same downloads and the same stored values. A new override belongs on the registry or behind
 * store(), depending on which of them has the operation.
 */
#pragma once

#include <memory>

#include "engine/downloader/progress_manager.h"
#include "engine/transfer/registry.h"

namespace vusk::downloader {

// The transfer registry seen through the engine's ProgressManager: each method is the registry's
// own, or its store's for the stored values.
class RegistryProgressManager final : public ProgressManager {
 public:
  // registry must not be null: every method dereferences it without a check. explicit keeps a bare
  // registry pointer from turning into an adaptor unnoticed.
  explicit RegistryProgressManager(std::shared_ptr<transfer::Manager> registry)
      : registry_(std::move(registry)) {}

  transfer::ChangeFailure ApplyStateChange(const transfer::StateChange& change) override;

  // The three Async calls are the ones to use while a state lock is held; the versions without
  // Async belong after its release.
  void AsyncAddDownloadFIFORank(const std::string& downloadID) override;
  void AsyncRemoveDownloadFIFORank(const std::string& downloadID) override;
  void AsyncSendFIFORecalculateConcurrentDownloadsEvent() override;
  errors::ErrorPtr ClearTransferItemChunk(const std::string& itemID, const chunks::Chunk& chunk) override;
  errors::ErrorPtr DeleteTransferItem(const std::string& transferID, const std::string& itemID) override;
  std::vector<transfer::Held<transfer::Download>> GetInMemoryDownloads() override;
  // Callers must look at the failure before the bytes, since an entry may also be present and
  // empty.
  errors::Result<std::vector<uint8_t>> LoadTransferItemMetadata(const std::string& itemID,
                                                                const std::string& name) override;
  errors::Result<std::set<std::string>> TransferItemsWithMetadata(const std::vector<std::string>& itemIDs,
                                                                  const std::string& name) override;
  errors::ErrorPtr SaveTransferItemMetadata(const std::string& transferID, const std::string& itemID,
                                            const std::string& name,
                                            const std::vector<uint8_t>& data) override;
  // Asks about exactly this range: with {0, 3} verified, {0, 4} is still answered with false.
  errors::Result<bool> IsChunkHashVerified(const std::string& itemID, const chunks::Chunk& chunk) override;
  void RemoveDownloadFIFORank(const std::string& downloadID) override;
  // The two chunk lists have the same type, so swapping them compiles and would record the wrong
  // ranges as validated.
  errors::ErrorPtr SaveDownloadChunkCompletion(const std::string& downloadID, const std::string& itemID,
                                               const std::vector<chunks::Chunk>& chunksToSave,
                                               const std::vector<chunks::Chunk>& validatedChunks,
                                               int64_t totalSavedProgress) override;
  // Takes the item itself where SaveDownloadChunkCompletion takes its ID. Check both the returned
  // error and unverified after the call.
  errors::ErrorPtr SaveDownloadChunkCompletionAndVerify(const std::string& downloadID,
                                                        const transfer::ItemPtr& item,
                                                        const std::vector<chunks::Chunk>& chunksToSave,
                                                        const std::vector<chunks::Chunk>& validatedChunks,
                                                        int64_t totalSavedProgress,
                                                        errors::ErrorPtr& unverified) override;
  void SendFIFORecalculateConcurrentDownloadsEvent() override;
  transfer::Storage::BatchProgressErrors UpdateBatchDownloadProgress(
      const std::map<transfer::TransferPtr, transfer::Storage::BatchProgressItems>& updateMap) override;
  // Of checked only its being empty or not is passed on, so the ranges in it do not reach the
  // registry.
  errors::ErrorPtr UpdateDownloadCompleteFile(const transfer::DownloadPtr& download,
                                              const transfer::ItemPtr& item, const std::string& finalName,
                                              const transfer::FileCheck& check,
                                              const std::vector<chunks::Chunk>& checked) override;
  // end may be nullopt, which is passed on as it is.
  errors::ErrorPtr UpdateDownloadEnd(const std::string& transferID, std::optional<base::Time> end) override;
  errors::ErrorPtr UpdateDownloadPackageToken(const std::string& downloadID,
                                              const std::string& packageToken) override;
  errors::ErrorPtr UpdateDownloadProgress(const std::string& transferID, int64_t progress) override;
  errors::ErrorPtr UpdateDownloadSize(const std::string& transferID, int64_t size) override;
  // Changes the stored path only; the caller sets the item's own path afterwards, once this has
  // succeeded.
  errors::ErrorPtr UpdateTransferItemPath(const std::string& itemID, const std::string& path) override;
  errors::ErrorPtr VerifyDownloadHashes(const transfer::DownloadPtr& download) override;
  errors::ErrorPtr VerifyTransferItemHashes(const transfer::ItemPtr& item) override;

 private:
  // Asked of the registry at each call instead of being kept, so the adaptor never holds a store
  // reference of its own.
  transfer::Storage& store() { return registry_->Store(); }
  // Shared ownership: the registry lives at least as long as this adaptor.
  std::shared_ptr<transfer::Manager> registry_;
};

}  // namespace vusk::downloader
