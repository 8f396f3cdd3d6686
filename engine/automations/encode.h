#pragma once

// The export string of an automation: standard padded base64 of one JSON envelope that names the
// kind by its source value and holds that kind's section. Ids, creation and poll times are not
// part of it; passwords are, as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/automations/automation.h"
#include "engine/automations/storage.h"
#include "pkg/errors/error.h"
#include "pkg/jsonmodel/jsonmodel.h"
#include "pkg/models/uploads.h"

namespace vusk::automations {

using errors::kCodeDecodeAutomation;
using errors::kCodeEncodeAutomation;
using errors::kCodeInvalidEncodedAutomation;

// Durations count nanoseconds; effective_time is RFC 3339 text with the fraction only as far
// as it is not zero. Lists are null when absent.
struct PortalDownloadFields {
  std::string Name;
  std::string PortalSubdomain;
  std::string PortalID;
  std::string Destination;
  std::string EffectiveTime;
  bool CreatePackageFolder = false;
  bool Enabled = false;
  int32_t DownloadPriority = 0;
  VUSK_JSON_RECORD(PortalDownloadFields)
};

struct AllPortalsDownloadFields {
  std::string Name;
  std::string TeamID;
  std::string Destination;
  std::string EffectiveTime;
  bool CreatePackageFolder = false;
  bool CreatePortalSubfolder = false;
  bool Enabled = false;
  int32_t DownloadPriority = 0;
  VUSK_JSON_RECORD(AllPortalsDownloadFields)
};

struct PortalUploadFields {
  std::string Name;
  bool Enabled = false;
  std::string Directory;
  std::string PackageNameSuffix;
  bool DeleteFilesAfterUpload = false;
  bool SendLooseFiles = false;
  int32_t UploadPriority = 0;
  std::optional<std::vector<std::string>> Blacklist;
  int64_t Timeout = 0;
  std::string PortalSubdomain;
  std::string PortalPassword;
  std::string PortalID;
  std::string SenderEmail;
  std::string Message;
  VUSK_JSON_RECORD(PortalUploadFields)
};

struct TeamUploadFields {
  std::string Name;
  bool Enabled = false;
  std::string Directory;
  std::string PackageNameSuffix;
  bool DeleteFilesAfterUpload = false;
  bool SendLooseFiles = false;
  int32_t UploadPriority = 0;
  std::optional<std::vector<std::string>> Blacklist;
  int64_t Timeout = 0;
  std::string TeamID;
  std::string TeamspaceID;
  std::string Message;
  std::optional<std::vector<std::string>> RecipientEmails;
  std::optional<int64_t> PackageExpiration;
  bool UnlimitedStorage = false;
  int64_t LinkAccessLimit = 0;
  std::string LinkPassword;
  std::optional<models::TagPartial> Tag;
  VUSK_JSON_RECORD(TeamUploadFields)
};

struct PortalStreamFields {
  std::string Name;
  bool Enabled = false;
  std::string Directory;
  int32_t UploadPriority = 0;
  std::optional<std::vector<std::string>> Whitelist;
  int64_t Timeout = 0;
  std::string PortalSubdomain;
  std::string PortalPassword;
  std::string PortalID;
  std::string SenderEmail;
  std::string Message;
  VUSK_JSON_RECORD(PortalStreamFields)
};

struct TeamStreamFields {
  std::string Name;
  bool Enabled = false;
  std::string Directory;
  int32_t UploadPriority = 0;
  std::optional<std::vector<std::string>> Whitelist;
  int64_t Timeout = 0;
  std::string TeamID;
  std::string TeamspaceID;
  std::string Message;
  std::optional<std::vector<std::string>> RecipientEmails;
  std::optional<int64_t> PackageExpiration;
  bool UnlimitedStorage = false;
  int64_t LinkAccessLimit = 0;
  std::string LinkPassword;
  std::optional<models::TagPartial> Tag;
  VUSK_JSON_RECORD(TeamStreamFields)
};

// The envelope: source names the kind, whose section is set; the other five are null on export.
struct EncodedAutomation {
  std::string Source;
  std::optional<PortalDownloadFields> PortalDownload;
  std::optional<AllPortalsDownloadFields> AllPortalsDownload;
  std::optional<PortalUploadFields> PortalUpload;
  std::optional<PortalStreamFields> PortalStream;
  std::optional<TeamUploadFields> TeamUpload;
  std::optional<TeamStreamFields> TeamStream;
  VUSK_JSON_RECORD(EncodedAutomation)
};

// The export string of the automation, from one consistent copy of its fields.
errors::Result<std::string> EncodeAutomation(Automation& automation);
// The envelope of an export string; the section that source names is present. Line breaks in
// the text are skipped; a section's effective time that is not RFC 3339 text fails the decode.
errors::Result<EncodedAutomation> DecodeAutomation(const std::string& data);

}  // namespace vusk::automations
