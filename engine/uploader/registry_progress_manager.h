/*
 * Lets the upload engine work against its ProgressManager interface while the transfer registry
 * does the work. The adapter holds nothing but a shared pointer to the registry and reaches the
 * store through it on each call, so it has no state to keep in step. A method added to the
 * interface needs a decision here whether the registry or its store answers it.
 */
#pragma once

#include <memory>

#include "engine/transfer/registry.h"
#include "engine/uploader/uploader.h"

namespace vusk::uploader {

// The transfer registry seen through the engine's ProgressManager: each method is the registry's
// own (its store's, for the stored values).
class RegistryProgressManager final : public ProgressManager {
 public:
  // The pointer must not be null: it is not checked here, and each method dereferences it.
  explicit RegistryProgressManager(std::shared_ptr<transfer::Manager> registry)
      : registry_(std::move(registry)) {}

  transfer::ChangeFailure ApplyStateChange(const transfer::StateChange& change) override;
  void AddUploadFIFORank(const std::string& uploadID) override;
  void AsyncAddUploadFIFORank(const std::string& uploadID) override;
  void AsyncRemoveUploadFIFORank(const std::string& uploadID) override;
  void AsyncSendFIFORecalculateConcurrentUploadsEvent() override;
  errors::ErrorPtr DeleteTransferItemMetadata(const std::string& itemID, const std::string& name) override;
  std::vector<transfer::Held<transfer::Upload>> GetInMemoryUploads() override;
  errors::Result<std::vector<uint8_t>> LoadTransferItemMetadata(const std::string& itemID,
                                                                const std::string& name) override;
  void RemoveUploadFIFORank(const std::string& uploadID) override;
  errors::ErrorPtr SaveTransferItemChunk(const std::string& itemID, const chunks::Chunk& chunk) override;
  // The only metadata method here that also needs the transfer's id, which comes first.
  errors::ErrorPtr SaveTransferItemMetadata(const std::string& transferID, const std::string& itemID,
                                            const std::string& name,
                                            const std::vector<uint8_t>& data) override;
  // `collName` and `collData` are the name and the encoded bytes of the collector's entry, saved
  // in the same call as the chunks they describe.
  errors::ErrorPtr SaveUploadChunkCompletion(const std::string& uploadID, const std::string& itemID,
                                             const std::string& collName,
                                             const std::vector<uint8_t>& collData,
                                             const std::vector<chunks::Chunk>& chunksToSave,
                                             int64_t totalSavedProgress, bool hashVerified) override;
  void SendFIFORecalculateConcurrentUploadsEvent() override;
  errors::ErrorPtr UpdateTransferItemFileID(const std::string& itemID, const std::string& fileID) override;
  errors::ErrorPtr UpdateTransferItemSize(const std::string& itemID, int64_t size) override;
  errors::ErrorPtr UpdateUploadEnd(const std::string& uploadID, std::optional<base::Time> end) override;
  errors::ErrorPtr UpdateUploadProgress(const std::string& uploadID, int64_t progress) override;
  errors::ErrorPtr UpdateUploadSize(const std::string& uploadID, int64_t size) override;
  errors::ErrorPtr VerifyTransferItemHashes(const transfer::ItemPtr& item) override;

 private:
  // Asks the registry each time instead of keeping a reference. The reference returned is used
  // within a single call.
  transfer::Storage& store() { return registry_->Store(); }
  // Shared ownership keeps the registry alive for as long as the engine holds this adapter, even
  // if the other owners let go of it first.
  std::shared_ptr<transfer::Manager> registry_;
};

}  // namespace vusk::uploader
