#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/errors/error.h"

// The provisioning file: sign-in, settings and automations an administrator fixes at start.
// Only read here; the service applies it.
namespace vusk::yml {

struct Auth {
  std::string Email;
  std::string Password;
  std::string APIKey;
  bool operator==(const Auth&) const = default;
};

struct RateLimitScheduleDay {
  bool Enabled = false;
  std::string End;
  std::string Start;
  bool operator==(const RateLimitScheduleDay&) const = default;
};

struct RateLimitSchedule {
  std::optional<RateLimitScheduleDay> Fri;
  std::optional<RateLimitScheduleDay> Mon;
  std::optional<RateLimitScheduleDay> Sat;
  std::optional<RateLimitScheduleDay> Sun;
  std::optional<RateLimitScheduleDay> Thu;
  std::optional<RateLimitScheduleDay> Tue;
  std::optional<RateLimitScheduleDay> Wed;
  bool operator==(const RateLimitSchedule&) const = default;
};

struct RateLimit {
  bool Enabled = false;
  double RateLimitBps = 0;
  std::optional<RateLimitSchedule> Schedule;
  bool ScheduleEnabled = false;
  bool operator==(const RateLimit&) const = default;
};

struct FIFOMode {
  bool Enabled = false;
  uint64_t ActiveDownloadCount = 0;
  uint64_t ActiveUploadCount = 0;
  bool operator==(const FIFOMode&) const = default;
};

struct DiskWriteMode {
  uint32_t CalibrationMode = 0;
  std::map<std::string, uint32_t> ManualWriteModes;
  bool operator==(const DiskWriteMode&) const = default;
};

struct Settings {
  std::optional<RateLimit> GlobalUploadRateLimit;
  std::optional<RateLimit> GlobalDownloadRateLimit;
  std::map<std::string, RateLimit> InterfaceUploadRateLimits;
  std::map<std::string, RateLimit> InterfaceDownloadRateLimits;
  std::optional<yml::FIFOMode> FIFOMode;
  std::optional<yml::DiskWriteMode> DiskWriteMode;
  bool operator==(const Settings&) const = default;
};

struct TagPartial {
  std::optional<std::string> ID;
  std::optional<std::string> Name;
  bool operator==(const TagPartial&) const = default;
};

struct PortalDownloadAutomation {
  std::string Name;
  std::string PortalSubdomain;
  std::string DestinationFolder;
  bool CreatePackageFolder = false;
  std::string EffectiveTime;
  std::optional<bool> Enabled;
  int32_t Priority = 0;
  bool operator==(const PortalDownloadAutomation&) const = default;
};

struct AllPortalsDownloadAutomation {
  std::string Name;
  std::string TeamID;
  std::string DestinationFolder;
  std::string EffectiveTime;
  bool CreatePackageFolder = false;
  bool CreatePortalSubfolder = false;
  std::optional<bool> Enabled;
  int32_t Priority = 0;
  bool operator==(const AllPortalsDownloadAutomation&) const = default;
};

struct PortalUploadAutomation {
  std::string Name;
  std::string PortalSubdomain;
  std::optional<std::string> PortalPassword;
  std::string Path;
  std::string SenderEmail;
  int64_t Timeout = 0;  // minutes
  std::optional<bool> DeleteFilesAfterUpload;
  std::optional<bool> SendLooseFiles;
  std::optional<std::string> PackageNameSuffix;
  std::optional<std::string> Message;
  std::vector<std::string> Blacklist;
  std::optional<bool> Enabled;
  int32_t Priority = 0;
  bool operator==(const PortalUploadAutomation&) const = default;
};

struct TeamUploadAutomation {
  std::string Name;
  std::string TeamID;
  std::optional<std::string> TeamspaceID;
  std::string Path;
  int64_t Timeout = 0;  // minutes
  std::vector<std::string> RecipientEmails;
  std::optional<bool> DeleteFilesAfterUpload;
  std::optional<bool> SendLooseFiles;
  std::optional<std::string> PackageNameSuffix;
  std::optional<std::string> Message;
  std::optional<int64_t> DownloadLimit;
  std::optional<int64_t> DeleteAfter;  // days
  std::optional<bool> UnlimitedStorage;
  std::optional<std::string> DownloadPassword;
  std::vector<std::string> Blacklist;
  std::optional<bool> Enabled;
  int32_t Priority = 0;
  std::optional<TagPartial> Tag;
  bool operator==(const TeamUploadAutomation&) const = default;
};

struct PortalStreamAutomation {
  std::string Name;
  std::string PortalSubdomain;
  std::optional<std::string> PortalPassword;
  std::string Path;
  std::string SenderEmail;
  int64_t Timeout = 0;  // minutes
  std::optional<std::string> Message;
  std::vector<std::string> Whitelist;
  std::optional<bool> Enabled;
  int32_t Priority = 0;
  bool operator==(const PortalStreamAutomation&) const = default;
};

struct TeamStreamAutomation {
  std::string Name;
  std::string TeamID;
  std::string TeamspaceID;
  std::string Path;
  int64_t Timeout = 0;  // minutes
  std::vector<std::string> RecipientEmails;
  std::optional<std::string> Message;
  std::optional<int64_t> DownloadLimit;
  std::optional<int64_t> DeleteAfter;  // days
  std::optional<bool> UnlimitedStorage;
  std::optional<std::string> DownloadPassword;
  std::vector<std::string> Whitelist;
  std::optional<bool> Enabled;
  int32_t Priority = 0;
  std::optional<TagPartial> Tag;
  bool operator==(const TeamStreamAutomation&) const = default;
};

struct Config {
  std::optional<yml::Auth> Auth;
  std::optional<yml::Settings> Settings;
  std::vector<PortalDownloadAutomation> PortalDownloadAutomations;
  std::vector<AllPortalsDownloadAutomation> AllPortalsDownloadAutomations;
  std::vector<PortalUploadAutomation> PortalUploadAutomations;
  std::vector<TeamUploadAutomation> TeamUploadAutomations;
  std::vector<PortalStreamAutomation> PortalStreamAutomations;
  std::vector<TeamStreamAutomation> TeamStreamAutomations;
  bool operator==(const Config&) const = default;
};

// Reads the first YAML document of the file at path. Fails with the open or read failure
// ("open <path>: <cause>") or "failed to decode config file <path>: <cause>\n".
errors::Result<Config> ParseConfig(const std::string& path);

// The same decoding of text already in memory; `name` stands for the path in messages.
errors::Result<Config> ParseConfigText(const std::string& text, const std::string& name);

}  // namespace vusk::yml
