#pragma once

// Package and link records: a download package as read through its share link, and share links.

#include "pkg/models/common.h"

namespace vusk::models {

struct PartialPackageInfo {
  std::string Description;
  std::string Name;
  std::string SenderEmail;
  int64_t Size = 0;
  VUSK_JSON_RECORD(PartialPackageInfo)
};

struct PackageFile {
  std::string ID;
  std::string Kind;
  base::Time LastModified;
  std::string Name;
  std::string Path;
  int64_t Size = 0;
  bool VirusDetected = false;
  VUSK_JSON_RECORD(PackageFile)
};

// Composed: PartialPackageInfo, then the files, id and token, written as one flat object.
struct PackageInfo {
  models::PartialPackageInfo PartialPackageInfo;
  RecordList<PackageFile> Files;
  std::string ID;
  std::string Token;
  VUSK_JSON_RECORD(PackageInfo)
};

struct CreateLinkRequest {
  std::optional<int64_t> AccessLimit;
  std::optional<bool> AccessLimitEnabled;
  std::optional<bool> Active;
  std::optional<bool> CcSender;
  std::optional<std::string> Email;  // an e-mail address whenever set
  std::optional<base::Time> Expiry;
  std::optional<std::string> Password;
  std::optional<bool> UnlimitedStorage;
  std::optional<bool> UsePackagePassword;
  VUSK_JSON_RECORD(CreateLinkRequest)
};

struct LinkInfo {
  std::string Email;  // an e-mail address when not empty
  base::Time Expiry;  // always written, also when zero
  std::string ID;
  bool Locked = false;
  std::string Secret;
  VUSK_JSON_RECORD(LinkInfo)
};

}  // namespace vusk::models
