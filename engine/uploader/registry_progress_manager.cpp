/*
 * Forwards the engine's progress calls to the transfer registry. Calls about FIFO ranks, the
 * recalculation event and the uploads in memory go to the registry itself; state changes and the
 * values kept for uploads, items and chunks go to its store. Arguments, results and errors pass
 * through unchanged, so retries, checks and locking belong to the caller or to the called object,
 * not here.
 */
#include "engine/uploader/registry_progress_manager.h"

namespace vusk::uploader {

transfer::ChangeFailure RegistryProgressManager::ApplyStateChange(const transfer::StateChange& change) {
  return store().ApplyStateChange(change);
}

// The plain and the Async form are separate registry calls. Each must be forwarded to its
// namesake, or the caller gets the other form's timing.
void RegistryProgressManager::AddUploadFIFORank(const std::string& id) { registry_->AddUploadFIFORank(id); }
void RegistryProgressManager::AsyncAddUploadFIFORank(const std::string& id) {
  registry_->AsyncAddUploadFIFORank(id);
}
void RegistryProgressManager::AsyncRemoveUploadFIFORank(const std::string& id) {
  registry_->AsyncRemoveUploadFIFORank(id);
}
void RegistryProgressManager::AsyncSendFIFORecalculateConcurrentUploadsEvent() {
  registry_->AsyncSendFIFORecalculateConcurrentUploadsEvent();
}
errors::ErrorPtr RegistryProgressManager::DeleteTransferItemMetadata(const std::string& itemID,
                                                                     const std::string& name) {
  return store().DeleteTransferItemMetadata(itemID, name);
}
std::vector<transfer::Held<transfer::Upload>> RegistryProgressManager::GetInMemoryUploads() {
  return registry_->GetInMemoryUploads();
}
// A failed load reaches the engine as it is; the registration code takes the success of this call
// to mean that an entry exists.
errors::Result<std::vector<uint8_t>> RegistryProgressManager::LoadTransferItemMetadata(
    const std::string& itemID, const std::string& name) {
  return store().LoadTransferItemMetadata(itemID, name);
}
void RegistryProgressManager::RemoveUploadFIFORank(const std::string& id) {
  registry_->RemoveUploadFIFORank(id);
}
errors::ErrorPtr RegistryProgressManager::SaveTransferItemChunk(const std::string& itemID,
                                                                const chunks::Chunk& chunk) {
  return store().SaveTransferItemChunk(itemID, chunk);
}
// Takes the transfer's id before the item's, while loading and deleting take the item's id alone.
// Both ids are strings, so the compiler would not notice a swap.
errors::ErrorPtr RegistryProgressManager::SaveTransferItemMetadata(const std::string& transferID,
                                                                   const std::string& itemID,
                                                                   const std::string& name,
                                                                   const std::vector<uint8_t>& data) {
  return store().SaveTransferItemMetadata(transferID, itemID, name, data);
}
// Hands over the collector's state, the chunks and the progress in one store call. Splitting it
// into separate saves would let a stop fall between them and leave the stored parts out of step.
errors::ErrorPtr RegistryProgressManager::SaveUploadChunkCompletion(
    const std::string& uploadID, const std::string& itemID, const std::string& collName,
    const std::vector<uint8_t>& collData, const std::vector<chunks::Chunk>& chunksToSave,
    int64_t totalSavedProgress, bool hashVerified) {
  return store().SaveUploadChunkCompletion(uploadID, itemID, collName, collData, chunksToSave,
                                           totalSavedProgress, hashVerified);
}
void RegistryProgressManager::SendFIFORecalculateConcurrentUploadsEvent() {
  registry_->SendFIFORecalculateConcurrentUploadsEvent();
}
errors::ErrorPtr RegistryProgressManager::UpdateTransferItemFileID(const std::string& itemID,
                                                                   const std::string& fileID) {
  return store().UpdateTransferItemFileID(itemID, fileID);
}
errors::ErrorPtr RegistryProgressManager::UpdateTransferItemSize(const std::string& itemID, int64_t size) {
  return store().UpdateTransferItemSize(itemID, size);
}
// An empty `end` is passed on as such and not replaced by a time, so the store can tell the two
// apart.
errors::ErrorPtr RegistryProgressManager::UpdateUploadEnd(const std::string& uploadID,
                                                          std::optional<base::Time> end) {
  return store().UpdateUploadEnd(uploadID, end);
}
errors::ErrorPtr RegistryProgressManager::UpdateUploadProgress(const std::string& uploadID,
                                                               int64_t progress) {
  return store().UpdateUploadProgress(uploadID, progress);
}
errors::ErrorPtr RegistryProgressManager::UpdateUploadSize(const std::string& uploadID, int64_t size) {
  return store().UpdateUploadSize(uploadID, size);
}
errors::ErrorPtr RegistryProgressManager::VerifyTransferItemHashes(const transfer::ItemPtr& item) {
  return store().VerifyTransferItemHashes(item);
}

}  // namespace vusk::uploader
