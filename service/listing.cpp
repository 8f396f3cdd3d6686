// The transfer registry's listing, reference counts and summary, handed through unchanged.

#include "engine/transfer/registry.h"
#include "service/transfers.h"

namespace vusk::service {

errors::Result<TransferListing> TransfersFacade::GetPaginatedTransfers(const transfer::TransferQuery& query) {
  auto [page, err] = transferManager_->GetPaginatedTransfers(query);
  if (err) return err;
  return TransferListing{.Transfers = std::move(page.Transfers), .Total = page.Total};
}

std::pair<int64_t, bool> TransfersFacade::GetTransferRefcount(const std::string& transferID) {
  return transferManager_->GetTransferRefcount(transferID);
}

std::map<std::string, int64_t> TransfersFacade::GetTransferRefcounts() {
  return transferManager_->GetTransferRefcounts();
}

errors::Result<transfer::TransfersSummary> TransfersFacade::GetTransfersSummary() {
  return transferManager_->GetTransfersSummary();
}

}  // namespace vusk::service
