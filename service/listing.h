#pragma once

// The transfers of both directions as the registry lists them: one page, each transfer's
// references and the summary by state, handed through unchanged.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/transfer/held.h"
#include "engine/transfer/storage.h"
#include "engine/transfer/transfer.h"
#include "pkg/errors/error.h"
#include "service/components.h"

namespace vusk::service {

// One page of the transfer listing: each transfer taken from memory holds one registry
// reference, released with the page.
struct TransferListing {
  std::vector<transfer::Held<transfer::Transfer>> Transfers{};
  int64_t Total = 0;
};

class ListingFacade : private ListingComponents {
 public:
  explicit ListingFacade(const ListingComponents& components) : ListingComponents(components) {}
  ListingFacade(const ListingFacade&) = delete;
  ListingFacade& operator=(const ListingFacade&) = delete;

  // The agent's context, in which calls made without a request run.
  const base::Context& Context() const { return ctx_; }

  errors::Result<TransferListing> GetPaginatedTransfers(const transfer::TransferQuery& query);
  std::pair<int64_t, bool> GetTransferRefcount(const std::string& transferID);
  std::map<std::string, int64_t> GetTransferRefcounts();
  errors::Result<transfer::TransfersSummary> GetTransfersSummary();
};

}  // namespace vusk::service
