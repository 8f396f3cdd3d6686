#include "pkg/uploader/registry_progress_manager.h"

namespace vusk::uploader {

transfer::ChangeFailure ProgressManager::ApplyStateChange(const transfer::StateChange& change) {
  return transfer::ApplyOneByOne(
      change,
      {.itemError = [this](const auto& id, const auto& err) { return UpdateTransferItemError(id, err); },
       .itemState = [this](const auto& id, auto state) { return UpdateTransferItemState(id, state); },
       .itemRange = [this](const auto& id, const auto& range) { return SaveTransferItemChunk(id, range); },
       .dropItemMetadata = [this](const auto& id,
                                  const auto& name) { return DeleteTransferItemMetadata(id, name); },
       .verifyItem = [this](const auto& item) { return VerifyTransferItemHashes(item); },
       .saveItemMetadata =
           [this](const auto& transferID, const auto& itemID, const auto& name, const auto& data) {
             return SaveTransferItemMetadata(transferID, itemID, name, data);
           },
       .itemFileID = [this](const auto& id,
                            const auto& fileID) { return UpdateTransferItemFileID(id, fileID); },
       .transferError = [this](const auto& id, const auto& err) { return UpdateUploadError(id, err); },
       .transferState = [this](const auto& id, auto state) { return UpdateUploadState(id, state); }});
}

transfer::ChangeFailure RegistryProgressManager::ApplyStateChange(const transfer::StateChange& change) {
  return store().ApplyStateChange(change);
}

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
std::vector<transfer::UploadPtr> RegistryProgressManager::GetInMemoryUploads() {
  return registry_->GetInMemoryUploads();
}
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
errors::ErrorPtr RegistryProgressManager::SaveTransferItemMetadata(const std::string& transferID,
                                                                   const std::string& itemID,
                                                                   const std::string& name,
                                                                   const std::vector<uint8_t>& data) {
  return store().SaveTransferItemMetadata(transferID, itemID, name, data);
}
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
errors::ErrorPtr RegistryProgressManager::UnregisterTransferInstance(const std::string& transferID) {
  return registry_->UnregisterTransferInstance(transferID);
}
errors::ErrorPtr RegistryProgressManager::UpdateTransferItemError(const std::string& itemID,
                                                                  const errors::ErrorPtr& itemErr) {
  return store().UpdateTransferItemError(itemID, itemErr);
}
errors::ErrorPtr RegistryProgressManager::UpdateTransferItemFileID(const std::string& itemID,
                                                                   const std::string& fileID) {
  return store().UpdateTransferItemFileID(itemID, fileID);
}
errors::ErrorPtr RegistryProgressManager::UpdateTransferItemSize(const std::string& itemID, int64_t size) {
  return store().UpdateTransferItemSize(itemID, size);
}
errors::ErrorPtr RegistryProgressManager::UpdateTransferItemState(const std::string& itemID,
                                                                  transfer::State state) {
  return store().UpdateTransferItemState(itemID, state);
}
errors::ErrorPtr RegistryProgressManager::UpdateUploadEnd(const std::string& uploadID,
                                                          std::optional<base::Time> end) {
  return store().UpdateUploadEnd(uploadID, end);
}
errors::ErrorPtr RegistryProgressManager::UpdateUploadError(const std::string& uploadID,
                                                            const errors::ErrorPtr& uploadError) {
  return store().UpdateUploadError(uploadID, uploadError);
}
errors::ErrorPtr RegistryProgressManager::UpdateUploadProgress(const std::string& uploadID,
                                                               int64_t progress) {
  return store().UpdateUploadProgress(uploadID, progress);
}
errors::ErrorPtr RegistryProgressManager::UpdateUploadSize(const std::string& uploadID, int64_t size) {
  return store().UpdateUploadSize(uploadID, size);
}
errors::ErrorPtr RegistryProgressManager::UpdateUploadState(const std::string& uploadID,
                                                            transfer::State state) {
  return store().UpdateUploadState(uploadID, state);
}
errors::ErrorPtr RegistryProgressManager::VerifyTransferItemHashes(const transfer::ItemPtr& item) {
  return store().VerifyTransferItemHashes(item);
}

}  // namespace vusk::uploader
