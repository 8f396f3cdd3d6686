#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/records/files/progress_channel.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The look of a link's download page.
struct LinkBranding {
  std::string BackgroundURL{};
  std::string LogoURL{};
  std::string PrimaryColor{};
  VUSK_JSON_RECORD(LinkBranding)
};

// The channel on which the building of a package's zip archive is reported.
struct LinkZipProgressChannel {
  std::map<std::string, std::string> Auth{};
  std::string Type{};
  VUSK_JSON_RECORD(LinkZipProgressChannel)
};

// A download link as its recipient sees it, with the package it opens.
struct Link {
  std::optional<LinkBranding> Branding{};
  base::Time CreatedAt{};
  std::string Description{};
  std::optional<bool> DisableDownloadToCloud{};
  base::Time Expiry{};
  std::string ID{};
  std::optional<bool> Locked{};
  std::string Name{};
  std::optional<bool> PackageContainsVirus{};
  std::optional<bool> PackageHasCustomMetadata{};
  std::string PackageID{};
  int64_t PackageSize = 0;
  std::string PackageToken{};
  std::optional<std::vector<std::optional<ProgressChannel>>> ProgressChannels{};
  std::string RecipientEmail{};
  std::string RecipientNotified{};
  std::string SenderEmail{};
  std::optional<bool> UnlimitedStorage{};
  std::optional<LinkZipProgressChannel> ZipProgressChannel{};
  VUSK_JSON_RECORD(Link)
};

}  // namespace vusk::client::records
