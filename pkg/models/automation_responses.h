/*
 * Holds the plain data that the tables in the matching source map to JSON. AutomationsResp gathers
 * the six per-kind records into one list each, and the export and import bodies carry a single
 * text. The per-kind structs share no base, so a field common to several is declared in each of
 * them. List, RecordList and TagPartial all arrive through the one include.
 */
#pragma once

// Automation answers: one record per kind, the list of all automations, and the export and import
// bodies. Every key of the answers but teamspace_id is read-only.

#include "pkg/models/uploads.h"

namespace vusk::models {

// Numbers and flags have initialisers, so a freshly built record holds 0 and false rather than
// indeterminate values.
struct TeamUploadAutomationResp {
  List<std::string> Blacklist;
  base::Time CreationTime;
  // Optional, so that no value can be told from a stored 0; test it before reading.
  std::optional<int64_t> DeleteAfter;
  bool DeleteFilesAfterUpload = false;
  int64_t DownloadLimit = 0;
  std::string DownloadPassword;
  bool Enabled = false;
  std::string ID;
  base::Time LastPoll;
  std::string Message;
  std::string Name;
  std::string PackageNameSuffix;
  std::string Path;
  // Text, unlike Timeout, which is a number: the two cannot be compared or added without parsing
  // this one.
  std::string PollInterval;
  List<std::string> RecipientEmails;
  bool SendLooseFiles = false;
  // May be unset, so check it before reaching into the tag.
  std::optional<TagPartial> Tag;
  std::string TeamID;
  std::string TeamspaceID;
  int64_t Timeout = 0;
  bool UnlimitedStorage = false;
  int32_t UploadPriority = 0;
  VUSK_JSON_RECORD(TeamUploadAutomationResp)
};

// Has no Blacklist; Whitelist is its list of that sort, and it may be unset as well as empty.
struct TeamStreamAutomationResp {
  base::Time CreationTime;
  std::optional<int64_t> DeleteAfter;
  int64_t DownloadLimit = 0;
  std::string DownloadPassword;
  bool Enabled = false;
  std::string ID;
  base::Time LastPoll;
  std::string Message;
  std::string Name;
  std::string Path;
  std::string PollInterval;
  List<std::string> RecipientEmails;
  std::optional<TagPartial> Tag;
  std::string TeamID;
  std::string TeamspaceID;
  int64_t Timeout = 0;
  bool UnlimitedStorage = false;
  int32_t UploadPriority = 0;
  List<std::string> Whitelist;
  VUSK_JSON_RECORD(TeamStreamAutomationResp)
};

// Names its target by portal fields, with no TeamID or TeamspaceID.
struct PortalUploadAutomationResp {
  List<std::string> Blacklist;
  base::Time CreationTime;
  bool DeleteFilesAfterUpload = false;
  bool Enabled = false;
  std::string ID;
  base::Time LastPoll;
  std::string Message;
  std::string Name;
  std::string PackageNameSuffix;
  std::string Path;
  std::string PollInterval;
  std::string PortalID;
  std::string PortalPassword;
  std::string PortalSubdomain;
  bool SendLooseFiles = false;
  std::string SenderEmail;
  int64_t Timeout = 0;
  int32_t UploadPriority = 0;
  VUSK_JSON_RECORD(PortalUploadAutomationResp)
};

struct PortalStreamAutomationResp {
  base::Time CreationTime;
  bool Enabled = false;
  std::string ID;
  base::Time LastPoll;
  std::string Message;
  std::string Name;
  std::string Path;
  std::string PollInterval;
  std::string PortalID;
  std::string PortalPassword;
  std::string PortalSubdomain;
  std::string SenderEmail;
  int64_t Timeout = 0;
  int32_t UploadPriority = 0;
  List<std::string> Whitelist;
  VUSK_JSON_RECORD(PortalStreamAutomationResp)
};

// Has no Message, so unlike the upload and stream records it offers no text beside LastPoll.
struct PortalDownloadAutomationResp {
  bool CreatePackageFolder = false;
  base::Time CreationTime;
  int32_t DownloadPriority = 0;
  std::string DstFolder;
  base::Time EffectiveTime;
  bool Enabled = false;
  std::string ID;
  base::Time LastPoll;
  std::string Name;
  std::string PollInterval;
  std::string PortalID;
  std::string PortalSubdomain;
  VUSK_JSON_RECORD(PortalDownloadAutomationResp)
};

// Carries TeamID and no portal field, since it is not bound to a single portal.
struct AllPortalsDownloadAutomationResp {
  bool CreatePackageFolder = false;
  bool CreatePortalSubfolder = false;
  base::Time CreationTime;
  int32_t DownloadPriority = 0;
  std::string DstFolder;
  base::Time EffectiveTime;
  bool Enabled = false;
  std::string ID;
  base::Time LastPoll;
  std::string Name;
  std::string PollInterval;
  std::string TeamID;
  VUSK_JSON_RECORD(AllPortalsDownloadAutomationResp)
};
// Reading an entry takes two checks, first that the list is set and then that the entry itself is.
// A list of size 3 may thus hold fewer than 3 records.
struct AutomationsResp {
  RecordList<AllPortalsDownloadAutomationResp> AllPortalsDownloadAutomations;
  RecordList<PortalDownloadAutomationResp> PortalDownloadAutomations;
  RecordList<PortalStreamAutomationResp> PortalStreamAutomations;
  RecordList<PortalUploadAutomationResp> PortalUploadAutomations;
  RecordList<TeamStreamAutomationResp> TeamStreamAutomations;
  RecordList<TeamUploadAutomationResp> TeamUploadAutomations;
  VUSK_JSON_RECORD(AutomationsResp)
};

struct ExportAutomationResponse {
  std::string Data;  // the export text
  VUSK_JSON_RECORD(ExportAutomationResponse)
};

struct ImportAutomationRequest {
  std::string Data;  // an export text
  VUSK_JSON_RECORD(ImportAutomationRequest)
};

}  // namespace vusk::models
