// The transfer registry's listing, reference counts and summary, handed through unchanged.

#include "service/listing.h"

#include "engine/transfer/registry.h"

namespace vusk::service {

errors::Result<TransferListing> ListingFacade::GetPaginatedTransfers(const transfer::TransferQuery& query) {
  auto [page, err] = transferManager_->GetPaginatedTransfers(query);
  // On an error the page is not looked at, so a caller gets either a full listing or the
  // registry's error.
  if (err) return err;
  // The vector is moved, so the registry references pass to the listing with their transfers and
  // stay held until the caller drops it.
  return TransferListing{.Transfers = std::move(page.Transfers), .Total = page.Total};
}

std::pair<int64_t, bool> ListingFacade::GetTransferRefcount(const std::string& transferID) {
  return transferManager_->GetTransferRefcount(transferID);
}

std::map<std::string, int64_t> ListingFacade::GetTransferRefcounts() {
  return transferManager_->GetTransferRefcounts();
}

errors::Result<transfer::TransfersSummary> ListingFacade::GetTransfersSummary() {
  return transferManager_->GetTransfersSummary();
}

}  // namespace vusk::service
