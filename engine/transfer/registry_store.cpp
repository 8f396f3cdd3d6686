#include <fmt/format.h>

#include "engine/transfer/registry.h"

// The registry's operations over the store's deletes and listing.

namespace vusk::transfer {

errors::Result<Manager::PaginatedTransfers> Manager::GetPaginatedTransfers(const TransferQuery& query) {
  // The page is read without the registry lock, which is taken only to join the held transfers'
  // live state: a listing waits neither for the registry's callers nor for the writer.
  auto [page, err] = store_->LoadPaginatedTransfers(query);
  if (err) return err;
  std::lock_guard lk(mu_);
  PaginatedTransfers out;
  out.Total = page.Total;
  for (auto& t : page.Transfers) {
    auto inMemory = transfers_.find(t->ID());
    if (inMemory == transfers_.end()) {
      out.Transfers.push_back(Held<Transfer>::Unheld(std::move(t)));
      continue;
    }
    incRefcount(t->ID());
    out.Transfers.push_back(held(inMemory->second));
  }
  return out;
}

errors::ErrorPtr Manager::dropHeld(const std::string& transferID, bool upload) {
  auto held = transfers_.find(transferID);
  if (held == transfers_.end()) return nullptr;
  if (upload && !std::dynamic_pointer_cast<Upload>(held->second)) {
    return errors::New("transfer is not an upload", errors::kCodeWrongKind);
  }
  if (!upload && !std::dynamic_pointer_cast<Download>(held->second)) {
    return errors::New("transfer is not a download", errors::kCodeWrongKind);
  }
  if (upload) {
    if (auto err = held->second->Destroy()) return err;
  }
  held->second->MarkRemoved();
  decRefcount(transferID, refcounts_[transferID]);  // every holder's reference at once
  transfers_.erase(held);
  refcounts_.erase(transferID);
  return nullptr;
}

errors::ErrorPtr Manager::DeleteUpload(const std::string& transferID) {
  {
    std::lock_guard lk(mu_);
    if (auto err = dropHeld(transferID, true)) return err;
    storedSetChanged();
    if (auto err = store_->DeleteUpload(transferID)) return err;
  }
  RemoveUploadFIFORank(transferID);
  return nullptr;
}

errors::ErrorPtr Manager::DeleteDownload(const std::string& transferID) {
  {
    std::lock_guard lk(mu_);
    if (auto err = dropHeld(transferID, false)) return err;
    storedSetChanged();
    if (auto err = store_->DeleteDownload(transferID)) return err;
  }
  RemoveDownloadFIFORank(transferID);
  return nullptr;
}

errors::ErrorPtr Manager::DeleteTransferItem(const std::string& transferID, const std::string& itemID) {
  std::lock_guard lk(mu_);
  if (auto held = transfers_.find(transferID); held != transfers_.end()) {
    auto [item, err] = held->second->Item(itemID);
    if (err) return err;
    if (auto upload = std::dynamic_pointer_cast<Upload>(held->second)) {
      if (auto e = upload->RemoveItem(item)) return e;
    } else if (auto download = std::dynamic_pointer_cast<Download>(held->second)) {
      if (auto e = download->RemoveItem(item)) return e;
    }
  }
  storedSetChanged();  // an item in error keeps a stored upload out of the queue
  return store_->DeleteTransferItem(itemID);
}

}  // namespace vusk::transfer
