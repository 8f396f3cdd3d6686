/*
 * Forwards the downloader's bookkeeping calls to one transfer registry. Queue ranks, in-memory
 * downloads, item deletion and file completion go to the registry itself; the rest goes through
 * store() to the registry's store. Nothing is locked, retried or logged on the way, so the state
 * locks and the handling of failures stay with the caller.
 */
#include "engine/downloader/registry_progress_manager.h"

namespace vusk::downloader {

transfer::ChangeFailure RegistryProgressManager::ApplyStateChange(const transfer::StateChange& change) {
  return store().ApplyStateChange(change);
}

// The downloader calls this with the download's state lock held. The registry's rank task takes
// state locks itself, so a blocking call in its place could deadlock.
void RegistryProgressManager::AsyncAddDownloadFIFORank(const std::string& downloadID) {
  registry_->AsyncAddDownloadFIFORank(downloadID);
}

// Used where a download fails or completes, again under its state lock; RemoveDownloadFIFORank is
// for callers that have let go of it.
void RegistryProgressManager::AsyncRemoveDownloadFIFORank(const std::string& downloadID) {
  registry_->AsyncRemoveDownloadFIFORank(downloadID);
}

void RegistryProgressManager::AsyncSendFIFORecalculateConcurrentDownloadsEvent() {
  registry_->AsyncSendFIFORecalculateConcurrentDownloadsEvent();
}

// To clear a whole file the downloader passes one chunk from 0 to size - 1, such as {0, 99} for
// 100 bytes.
errors::ErrorPtr RegistryProgressManager::ClearTransferItemChunk(const std::string& itemID,
                                                                 const chunks::Chunk& chunk) {
  return store().ClearTransferItemChunk(itemID, chunk);
}

// The downloader reads the download's size after this call and stores it with UpdateDownloadSize,
// so the order of the two matters.
errors::ErrorPtr RegistryProgressManager::DeleteTransferItem(const std::string& transferID,
                                                             const std::string& itemID) {
  return registry_->DeleteTransferItem(transferID, itemID);
}

std::vector<transfer::Held<transfer::Download>> RegistryProgressManager::GetInMemoryDownloads() {
  return registry_->GetInMemoryDownloads();
}

// A failure is handed up as one, not as empty data: when looking for a file's identity, the
// downloader takes it as no record and tries another entry name.
errors::Result<std::vector<uint8_t>> RegistryProgressManager::LoadTransferItemMetadata(
    const std::string& itemID, const std::string& name) {
  return store().LoadTransferItemMetadata(itemID, name);
}

// Asks about a whole batch at once. When reserving names, the downloader skips the items in the
// returned set and plans nothing if the query fails.
errors::Result<std::set<std::string>> RegistryProgressManager::TransferItemsWithMetadata(
    const std::vector<std::string>& itemIDs, const std::string& name) {
  return store().TransferItemsWithMetadata(itemIDs, name);
}

errors::ErrorPtr RegistryProgressManager::SaveTransferItemMetadata(const std::string& transferID,
                                                                   const std::string& itemID,
                                                                   const std::string& name,
                                                                   const std::vector<uint8_t>& data) {
  return store().SaveTransferItemMetadata(transferID, itemID, name, data);
}

errors::Result<bool> RegistryProgressManager::IsChunkHashVerified(const std::string& itemID,
                                                                  const chunks::Chunk& chunk) {
  return store().IsChunkHashVerified(itemID, chunk);
}

// Called by the downloader only after the download's state lock is released, because the rank task
// takes such locks.
void RegistryProgressManager::RemoveDownloadFIFORank(const std::string& downloadID) {
  registry_->RemoveDownloadFIFORank(downloadID);
}

// The saved and the validated chunks are separate lists; for pieces already checked and flushed
// the downloader passes the same list as both. The total is the whole download's saved progress,
// not the item's.
errors::ErrorPtr RegistryProgressManager::SaveDownloadChunkCompletion(
    const std::string& downloadID, const std::string& itemID, const std::vector<chunks::Chunk>& chunksToSave,
    const std::vector<chunks::Chunk>& validatedChunks, int64_t totalSavedProgress) {
  return store().SaveDownloadChunkCompletion(downloadID, itemID, chunksToSave, validatedChunks,
                                             totalSavedProgress);
}

// unverified goes down by reference, so what the store writes there reaches the caller apart from
// the returned error.
errors::ErrorPtr RegistryProgressManager::SaveDownloadChunkCompletionAndVerify(
    const std::string& downloadID, const transfer::ItemPtr& item,
    const std::vector<chunks::Chunk>& chunksToSave, const std::vector<chunks::Chunk>& validatedChunks,
    int64_t totalSavedProgress, errors::ErrorPtr& unverified) {
  return store().SaveDownloadChunkCompletionAndVerify(downloadID, item, chunksToSave, validatedChunks,
                                                      totalSavedProgress, unverified);
}

void RegistryProgressManager::SendFIFORecalculateConcurrentDownloadsEvent() {
  registry_->SendFIFORecalculateConcurrentDownloadsEvent();
}

transfer::Storage::BatchProgressErrors RegistryProgressManager::UpdateBatchDownloadProgress(
    const std::map<transfer::TransferPtr, transfer::Storage::BatchProgressItems>& updateMap) {
  return store().UpdateBatchDownloadProgress(updateMap);
}

// The only call whose arguments change: the checked ranges shrink to whether there are any, so {}
// gives false and {{0, 99}} gives true. The downloader holds the item's lock here but not the
// download's, and calls again after a failure, up to five attempts in all.
errors::ErrorPtr RegistryProgressManager::UpdateDownloadCompleteFile(
    const transfer::DownloadPtr& download, const transfer::ItemPtr& item, const std::string& finalName,
    const transfer::FileCheck& check, const std::vector<chunks::Chunk>& checked) {
  return registry_->UpdateDownloadCompleteFile(download, item, finalName, check, !checked.empty());
}

errors::ErrorPtr RegistryProgressManager::UpdateDownloadEnd(const std::string& transferID,
                                                            std::optional<base::Time> end) {
  return store().UpdateDownloadEnd(transferID, end);
}

errors::ErrorPtr RegistryProgressManager::UpdateDownloadPackageToken(const std::string& downloadID,
                                                                     const std::string& packageToken) {
  return store().UpdateDownloadPackageToken(downloadID, packageToken);
}

// progress replaces the stored figure: the downloader passes the download's total saved progress,
// not the bytes added since the last call.
errors::ErrorPtr RegistryProgressManager::UpdateDownloadProgress(const std::string& transferID,
                                                                 int64_t progress) {
  return store().UpdateDownloadProgress(transferID, progress);
}

errors::ErrorPtr RegistryProgressManager::UpdateDownloadSize(const std::string& transferID, int64_t size) {
  return store().UpdateDownloadSize(transferID, size);
}

// An empty path is valid: a file that must start again has its path cleared here before the item
// in memory is changed.
errors::ErrorPtr RegistryProgressManager::UpdateTransferItemPath(const std::string& itemID,
                                                                 const std::string& path) {
  return store().UpdateTransferItemPath(itemID, path);
}

// Called just before a download is set to complete; the downloader only logs a failure and
// completes it all the same.
errors::ErrorPtr RegistryProgressManager::VerifyDownloadHashes(const transfer::DownloadPtr& download) {
  return store().VerifyDownloadHashes(download);
}

errors::ErrorPtr RegistryProgressManager::VerifyTransferItemHashes(const transfer::ItemPtr& item) {
  return store().VerifyTransferItemHashes(item);
}

}  // namespace vusk::downloader
