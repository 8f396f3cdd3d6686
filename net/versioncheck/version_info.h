#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/base/time_source.h"

namespace vusk::versioncheck {

// The HTTP client of the version check: the proxy comes from the environment; each time-out
// bounds one stage of the request.
struct VersionCheckClient {
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds tls_handshake_timeout{5000};
  std::chrono::milliseconds response_header_timeout{5000};
  std::chrono::milliseconds expect_continue_timeout{5000};
  std::chrono::milliseconds idle_connection_timeout{5000};
  base::TimeSourcePtr clock = base::SystemTimeSource();  // times the answer header's wait
};

// The latest release as the version-check document describes it.
struct VersionDocument {
  std::string body;                               // the JSON object as received
  std::map<std::string, std::string> properties;  // name -> the value's default text, in byte order
};

// Fetches and decodes the version-check document at url, whatever the HTTP status.
base::Result<VersionDocument> FetchLatestVersionInfo(const VersionCheckClient& client, std::string_view url);

}  // namespace vusk::versioncheck
