#pragma once

// Upload and download request bodies and their small answers.

#include "pkg/models/common.h"

namespace vusk::models {

// A tag by id, or the name of a new tag; nothing is checked.
struct TagPartial {
  std::string ID;
  std::string Name;
  VUSK_JSON_RECORD(TagPartial)
};

struct AddUploadRequest {
  List<std::string> Paths;  // required; [] passes
  VUSK_JSON_RECORD(AddUploadRequest)
};

struct CreateTeamUploadRequest {
  std::optional<int64_t> ChunkSize;
  std::optional<int64_t> DeleteAfter;  // days
  std::optional<int64_t> DownloadLimit;
  std::optional<std::string> PackageDescription;
  std::optional<std::string> PackageName;
  std::optional<std::string> Password;
  List<std::string> Paths;
  int32_t Priority = 0;
  List<std::string> Recipients;
  std::optional<TagPartial> Tag;
  std::string TeamID;  // required
  std::optional<std::string> TeamspaceID;
  std::optional<bool> UnlimitedStorage;
  VUSK_JSON_RECORD(CreateTeamUploadRequest)
};

// The sender's answer to one field of a portal's metadata form.
struct MetadataFormSubmissionAnon {
  std::optional<std::string> Value;  // required
  VUSK_JSON_RECORD(MetadataFormSubmissionAnon)
};

// Answers keyed by the form field's name; entries without a value are passed over by the checks.
struct MetadataFormSubmission : std::map<std::string, MetadataFormSubmissionAnon> {
  using map::map;
  VUSK_JSON_CONTAINER(MetadataFormSubmission)
};

struct CreatePortalUploadRequest {
  std::string AccessCode;
  std::optional<int64_t> ChunkSize;
  MetadataFormSubmission Metadata;
  std::optional<std::string> PackageDescription;  // written as null when unset
  std::optional<std::string> PackageName;         // written as null when unset
  List<std::string> Paths;                        // required
  int32_t Priority = 0;
  std::optional<std::string> SenderEmail;
  std::string Subdomain;  // required
  VUSK_JSON_RECORD(CreatePortalUploadRequest)
};

struct CreateUploadResp {
  std::string PackageID;
  std::string UploadID;
  VUSK_JSON_RECORD(CreateUploadResp)
};

struct DownloadRequest {
  std::optional<bool> BypassPackageQuarantine;
  std::optional<int64_t> ChunkSize;
  std::optional<bool> CreatePackageFolder;  // unset: the handler takes true
  std::string DstFolder;                    // required
  List<std::string> FileIds;
  std::optional<std::string> Password;
  int32_t Priority = 0;
  std::string URL;  // required; the share link
  VUSK_JSON_RECORD(DownloadRequest)
};

struct CreateDownloadResp {
  std::string DownloadID;
  VUSK_JSON_RECORD(CreateDownloadResp)
};

// A package file flagged as malware.
struct DownloadPackageItem {
  std::string ID;
  std::string Path;
  int64_t Size = 0;
  VUSK_JSON_RECORD(DownloadPackageItem)
};

struct CreateDownloadMalwareFailureResp {
  int32_t Code = 0;
  RecordList<DownloadPackageItem> Malware;
  std::string Message;
  VUSK_JSON_RECORD(CreateDownloadMalwareFailureResp)
};

}  // namespace vusk::models
