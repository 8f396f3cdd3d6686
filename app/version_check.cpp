#include "app/version_check.h"

#include <fmt/core.h>

#include <string>

#include "app/build_info.h"
#include "net/versioncheck/version_info.h"

namespace vusk::app {

int ReportVersion(std::string_view url, std::FILE* out) {
  const std::string current = fmt::format("current version:\n  version: {}\n  hash: {}\n  timestamp: {}\n",
                                          versionNumber, versionGithash, versionBuildstamp);
  if (url.empty()) {
    std::fputs(current.c_str(), out);
    return 0;
  }
  auto [doc, err] = versioncheck::FetchLatestVersionInfo(versioncheck::VersionCheckClient{}, url);
  if (err) {
    std::fputs(current.c_str(), out);
    return 1;
  }
  std::string report = current + "\nlatest version:\n";
  for (const auto& [name, value] : doc.properties) report += fmt::format("  {}: {}\n", name, value);
  std::fputs(report.c_str(), out);
  return 0;
}

}  // namespace vusk::app
