/*
 * Declares the record of one listed package, which PagedInboxPackages holds in its Records list
 * and whose keys and checks stand in kPagedInboxPackageFields in paged_packages.cpp.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/records/portals/tag_partial.h"
#include "client/records/portals/teamspace_partial.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One package of a paged inbox or teamspace listing.
struct PagedInboxPackage {
  int64_t AccessLimit = 0;
  std::string AccessToken{};
  std::optional<bool> ContainsVirus{};
  base::Time CreatedAt{};
  std::optional<bool> CustomExpiry{};
  std::string Description{};
  base::Time Expiry{};
  std::optional<bool> ExtraStorage{};
  int64_t ExtraStorageDays = 0;
  // A double holds amounts such as 0.1 only approximately, so compare costs with a tolerance.
  double ExtraStorageEstimatedCost = 0;
  // Needs 64 bits: 3 GiB is 3221225472 bytes, past the 32-bit signed limit of 2147483647.
  int64_t ExtraStorageTotalBytes = 0;
  base::Time ExtraStorageUpdatedAt{};
  std::map<std::string, std::string> Extras{};
  std::string ID{};
  std::string Name{};
  std::string Password{};
  std::string PortalID{};
  std::string PortalName{};
  std::optional<std::vector<std::string>> Recipients{};
  std::string Sender{};
  int64_t Size = 0;
  std::string State{};
  // Tag and Teamspace may be absent, so test them before use.
  std::optional<TagPartial> Tag{};
  std::optional<TeamspacePartial> Teamspace{};
  int64_t TotalFiles = 0;
  std::optional<bool> UnlimitedStorage{};
  base::Time UpdatedAt{};
  int64_t UploadAverageBitsPerSecond = 0;
  int64_t UploadDurationMilliseconds = 0;
  double UsageEstimatedCost = 0;
  int64_t UsageTotalBytes = 0;
  base::Time UsageUpdatedAt{};
  VUSK_JSON_RECORD(PagedInboxPackage)
};

}  // namespace vusk::client::records
