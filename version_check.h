#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/failure.h"

namespace vusk {

// The HTTP client of the version check: the proxy comes from the environment; each time-out
// bounds one stage of the request.
struct VersionCheckClient {
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds tls_handshake_timeout{5000};
  std::chrono::milliseconds response_header_timeout{5000};
  std::chrono::milliseconds expect_continue_timeout{5000};
  std::chrono::milliseconds idle_connection_timeout{5000};
};

// The latest release as the version-check document describes it.
struct VersionDocument {
  std::string body;                               // the JSON object as received
  std::map<std::string, std::string> properties;  // name -> the value's default text, in byte order
};

// Fetches and decodes the version-check document at url, whatever the HTTP status.
std::pair<VersionDocument, base::FailurePtr> FetchLatestVersionInfo(const VersionCheckClient& client,
                                                                    std::string_view url);

// The -version report: prints the current version, and the latest one when url is set.
// Returns the exit code: 0, or 1 when the document could not be had.
int ReportVersion(std::string_view url, std::FILE* out);

}  // namespace vusk
