/*
 * Declares the record of one link with its limits, switches and usage figures; its keys and checks
 * stand in kPackageLinkFields in links.cpp.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A download link of a package.
struct PackageLink {
  int64_t AccessCount = 0;
  // Starts at 0, while the table allows 1 to 65535.
  int64_t AccessLimit = 0;
  std::optional<bool> AccessLimitEnabled{};
  base::Time AccessedAt{};
  std::optional<bool> Active{};
  std::optional<bool> CcSender{};
  int64_t CompletedDownloads = 0;
  base::Time CreatedAt{};
  std::string DownloadSecret{};
  std::string Email{};
  base::Time Expiry{};
  std::string ID{};
  std::string Password{};
  std::string RecipientNotified{};
  // May be unset, empty or filled; test the optional before reading the list.
  std::optional<std::vector<std::string>> SelectedPackageContentFormats{};
  std::optional<bool> UnlimitedStorage{};
  int64_t UsageTotalBytes = 0;
  base::Time UsageUpdatedAt{};
  std::optional<bool> UsePackagePassword{};
  VUSK_JSON_RECORD(PackageLink)
};

}  // namespace vusk::client::records
