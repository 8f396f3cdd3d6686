// The transfer registry's listing, reference counts and summary, handed through unchanged.

#include "pkg/transfer/registry.h"
#include "service/service.h"

namespace vusk::service {

errors::Result<TransferListing> Service::GetPaginatedTransfers(const transfer::TransferQuery& query) {
  auto [page, err] = transferManager_->GetPaginatedTransfers(query);
  if (err) return err;
  return TransferListing{.Transfers = std::move(page.Transfers),
                         .ReferencedIDs = std::move(page.ReferencedIDs),
                         .Total = page.Total};
}

std::pair<int64_t, bool> Service::GetTransferRefcount(const std::string& transferID) {
  return transferManager_->GetTransferRefcount(transferID);
}

std::map<std::string, int64_t> Service::GetTransferRefcounts() { return transferManager_->GetTransferRefcounts(); }

errors::Result<transfer::TransfersSummary> Service::GetTransfersSummary() {
  return transferManager_->GetTransfersSummary();
}

}  // namespace vusk::service
