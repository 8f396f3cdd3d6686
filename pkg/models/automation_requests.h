#pragma once

// Automation request bodies: for each of the six kinds a create body and an update body. An update
// body carries only what changes: every field but the three lists has an unset state.

#include "pkg/models/uploads.h"

namespace vusk::models {

struct CreateTeamUploadAutomationRequest {
  List<std::string> Blacklist;
  std::optional<int64_t> DeleteAfter;
  bool DeleteFilesAfterUpload = false;
  int64_t DownloadLimit = 0;
  std::string DownloadPassword;
  bool Enabled = false;
  std::string Message;
  std::string Name;
  std::string PackageNameSuffix;
  std::string Path;
  List<std::string> RecipientEmails;
  bool SendLooseFiles = false;
  std::optional<TagPartial> Tag;
  std::string TeamID;
  std::string TeamspaceID;
  int64_t Timeout = 0;
  std::optional<bool> UnlimitedStorage;
  int32_t UploadPriority = 0;
  VUSK_JSON_RECORD(CreateTeamUploadAutomationRequest)
};

struct UpdateTeamUploadAutomationRequest {
  List<std::string> Blacklist;
  std::optional<int64_t> DeleteAfter;
  std::optional<bool> DeleteFilesAfterUpload;
  std::optional<int64_t> DownloadLimit;
  std::optional<std::string> DownloadPassword;
  std::optional<bool> Enabled;
  std::optional<std::string> Message;
  std::optional<std::string> Name;
  std::optional<std::string> PackageNameSuffix;
  std::optional<std::string> Path;
  List<std::string> RecipientEmails;
  std::optional<bool> SendLooseFiles;
  std::optional<TagPartial> Tag;
  std::optional<std::string> TeamID;
  std::optional<std::string> TeamspaceID;
  std::optional<int64_t> Timeout;
  std::optional<bool> UnlimitedStorage;
  std::optional<int32_t> UploadPriority;
  VUSK_JSON_RECORD(UpdateTeamUploadAutomationRequest)
};

struct CreateTeamStreamAutomationRequest {
  std::optional<int64_t> DeleteAfter;
  int64_t DownloadLimit = 0;
  std::string DownloadPassword;
  bool Enabled = false;
  std::string Message;
  std::string Name;
  std::string Path;
  List<std::string> RecipientEmails;
  std::optional<TagPartial> Tag;
  std::string TeamID;
  std::string TeamspaceID;
  int64_t Timeout = 0;
  std::optional<bool> UnlimitedStorage;
  int32_t UploadPriority = 0;
  List<std::string> Whitelist;
  VUSK_JSON_RECORD(CreateTeamStreamAutomationRequest)
};

struct UpdateTeamStreamAutomationRequest {
  std::optional<int64_t> DeleteAfter;
  std::optional<int64_t> DownloadLimit;
  std::optional<std::string> DownloadPassword;
  std::optional<bool> Enabled;
  std::optional<std::string> Message;
  std::optional<std::string> Name;
  std::optional<std::string> Path;
  List<std::string> RecipientEmails;
  std::optional<TagPartial> Tag;
  std::optional<std::string> TeamID;
  std::optional<std::string> TeamspaceID;
  std::optional<int64_t> Timeout;
  std::optional<bool> UnlimitedStorage;
  std::optional<int32_t> UploadPriority;
  List<std::string> Whitelist;
  VUSK_JSON_RECORD(UpdateTeamStreamAutomationRequest)
};

struct CreatePortalUploadAutomationRequest {
  List<std::string> Blacklist;
  bool DeleteFilesAfterUpload = false;
  bool Enabled = false;
  std::string Message;
  std::string Name;
  std::string PackageNameSuffix;
  std::string Path;
  std::string PortalPassword;
  std::string PortalSubdomain;
  bool SendLooseFiles = false;
  std::string SenderEmail;
  int64_t Timeout = 0;
  int32_t UploadPriority = 0;
  VUSK_JSON_RECORD(CreatePortalUploadAutomationRequest)
};

struct UpdatePortalUploadAutomationRequest {
  List<std::string> Blacklist;
  std::optional<bool> DeleteFilesAfterUpload;
  std::optional<bool> Enabled;
  std::optional<std::string> Message;
  std::optional<std::string> Name;
  std::optional<std::string> PackageNameSuffix;
  std::optional<std::string> Path;
  std::optional<std::string> PortalPassword;
  std::optional<std::string> PortalSubdomain;
  std::optional<bool> SendLooseFiles;
  std::optional<std::string> SenderEmail;
  std::optional<int64_t> Timeout;
  std::optional<int32_t> UploadPriority;
  VUSK_JSON_RECORD(UpdatePortalUploadAutomationRequest)
};

struct CreatePortalStreamAutomationRequest {
  bool Enabled = false;
  std::string Message;
  std::string Name;
  std::string Path;
  std::string PortalPassword;
  std::string PortalSubdomain;
  std::string SenderEmail;
  int64_t Timeout = 0;
  int32_t UploadPriority = 0;
  List<std::string> Whitelist;
  VUSK_JSON_RECORD(CreatePortalStreamAutomationRequest)
};

struct UpdatePortalStreamAutomationRequest {
  std::optional<bool> Enabled;
  std::optional<std::string> Message;
  std::optional<std::string> Name;
  std::optional<std::string> Path;
  std::optional<std::string> PortalPassword;
  std::optional<std::string> PortalSubdomain;
  std::optional<std::string> SenderEmail;
  std::optional<int64_t> Timeout;
  std::optional<int32_t> UploadPriority;
  List<std::string> Whitelist;
  VUSK_JSON_RECORD(UpdatePortalStreamAutomationRequest)
};

struct CreatePortalDownloadAutomationRequest {
  std::optional<bool> CreatePackageFolder;
  int32_t DownloadPriority = 0;
  std::string DstFolder;
  base::Time EffectiveTime;
  bool Enabled = false;
  std::string Name;
  std::string PortalSubdomain;
  VUSK_JSON_RECORD(CreatePortalDownloadAutomationRequest)
};

struct UpdatePortalDownloadAutomationRequest {
  std::optional<bool> CreatePackageFolder;
  std::optional<int32_t> DownloadPriority;
  std::optional<std::string> DstFolder;
  std::optional<base::Time> EffectiveTime;
  std::optional<bool> Enabled;
  std::optional<std::string> Name;
  std::optional<std::string> PortalSubdomain;
  VUSK_JSON_RECORD(UpdatePortalDownloadAutomationRequest)
};

struct CreateAllPortalsDownloadAutomationRequest {
  std::optional<bool> CreatePackageFolder;
  std::optional<bool> CreatePortalSubfolder;
  int32_t DownloadPriority = 0;
  std::string DstFolder;
  base::Time EffectiveTime;
  bool Enabled = false;
  std::string Name;
  std::string TeamID;
  VUSK_JSON_RECORD(CreateAllPortalsDownloadAutomationRequest)
};

struct UpdateAllPortalsDownloadAutomationRequest {
  std::optional<bool> CreatePackageFolder;
  std::optional<bool> CreatePortalSubfolder;
  std::optional<int32_t> DownloadPriority;
  std::optional<std::string> DstFolder;
  std::optional<base::Time> EffectiveTime;
  std::optional<bool> Enabled;
  std::optional<std::string> Name;
  std::optional<std::string> TeamID;
  VUSK_JSON_RECORD(UpdateAllPortalsDownloadAutomationRequest)
};
}  // namespace vusk::models
