#pragma once

#include <optional>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The team's standing towards the download data credits add-on.
struct TeamSubscriptionAddOnsDownloadDataCredits {
  std::optional<bool> Eligible{};
  std::optional<bool> Visible{};
  VUSK_JSON_RECORD(TeamSubscriptionAddOnsDownloadDataCredits)
};

// The add-ons of a subscription.
struct TeamSubscriptionAddOns {
  std::optional<TeamSubscriptionAddOnsDownloadDataCredits> DownloadDataCredits{};
  VUSK_JSON_RECORD(TeamSubscriptionAddOns)
};

}  // namespace vusk::client::records
