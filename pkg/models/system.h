#pragma once

// System and version records: which agent and which backend build a client talks to, and the
// latest released version.

#include "pkg/models/common.h"

namespace vusk::models {

struct VersionInfo {
  std::string BuildStamp;
  std::string VuskHost;  // the backend API address the agent was started with
  std::string Version;
  VUSK_JSON_RECORD(VersionInfo)
};

struct BackendInfo {
  std::string BuildNumber;
  std::string BuildTime;
  std::string Hash;
  VUSK_JSON_RECORD(BackendInfo)
};

// Composed: VersionInfo, then backend (left out when unknown), written as one flat object.
struct SystemInfo {
  models::VersionInfo VersionInfo;
  std::optional<BackendInfo> Backend;
  VUSK_JSON_RECORD(SystemInfo)
};

struct VersionCheckInfo {
  std::optional<VersionInfo> CurrentVersion;
  jsonmodel::Any LatestVersion;  // the version-check document as read
  VUSK_JSON_RECORD(VersionCheckInfo)
};

}  // namespace vusk::models
