/*
 * Holds plain value structs that nest by value, so copying a subscription or a credits answer
 * copies everything below it. Nested records that may be absent are optional, while counts and
 * texts simply start at zero or empty.
 */
#pragma once

// A team's subscription, credits and credit tiers, passed on as the backend reports them.

#include "pkg/models/common.h"

namespace vusk::models {

struct TeamSubscriptionAddOnsDownloadDataCredits {
  std::optional<bool> Eligible;
  std::optional<bool> Visible;
  VUSK_JSON_RECORD(TeamSubscriptionAddOnsDownloadDataCredits)
};

struct TeamSubscriptionAddOns {
  std::optional<TeamSubscriptionAddOnsDownloadDataCredits> DownloadDataCredits;
  VUSK_JSON_RECORD(TeamSubscriptionAddOns)
};

struct TeamSubscriptionTrial {
  std::optional<bool> Active;  // written as null when unset
  base::Time Expiry;
  int64_t RemainingBytes = 0;
  // Zero is also the starting value, so it cannot by itself tell a trial on its last day from a
  // figure that was not supplied.
  int64_t RemainingDays = 0;
  int64_t TotalBytes = 0;
  VUSK_JSON_RECORD(TeamSubscriptionTrial)
};

struct TeamSubscription {
  std::optional<TeamSubscriptionAddOns> AddOns;
  double ExtraStorageRateGbMonth = 0;
  int64_t ExtraStorageTotalBytes = 0;
  std::string Level;
  std::string State;
  int64_t TotalDataCredits = 0;
  // Unset means no trial was reported, which differs from a trial whose Active is false.
  std::optional<TeamSubscriptionTrial> Trial;
  std::string Type;
  double UsageRateGb = 0;
  int64_t UsageTotalBytes = 0;
  VUSK_JSON_RECORD(TeamSubscription)
};

struct TeamAddonCredit {
  std::optional<bool> AutoRenewal;
  base::Time CreatedAt;
  int64_t DataCredit = 0;  // gigabytes
  base::Time ExpiresAt;
  std::string TeamID;
  int64_t TotalCreditsPurchased = 0;
  VUSK_JSON_RECORD(TeamAddonCredit)
};

struct TeamCredit {
  // A plain bool, unlike the other flags in these records, so false also covers a flag that was
  // not supplied.
  bool Available = false;
  base::Time AvailableFrom;
  base::Time Expires;
  std::string ID;
  int64_t Size = 0;
  std::string Source;
  int64_t UnusedBytes = 0;
  VUSK_JSON_RECORD(TeamCredit)
};

struct TeamCreditsResponse {
  RecordList<TeamAddonCredit> Addons;
  RecordList<TeamCredit> Credits;
  VUSK_JSON_RECORD(TeamCreditsResponse)
};

struct TeamCreditTier {
  std::optional<bool> Active;
  int64_t ExpiryPeriod = 0;  // days
  std::string ID;
  int64_t MaxValue = 0;
  int64_t MinValue = 0;
  std::string Name;
  List<int64_t> RecommendedQuantities;
  std::string TemplateID;
  std::string Unit;
  double UnitPrice = 0;
  VUSK_JSON_RECORD(TeamCreditTier)
};

}  // namespace vusk::models
