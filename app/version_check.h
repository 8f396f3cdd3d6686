#pragma once

#include <cstdio>
#include <string_view>

namespace vusk::app {

// The -version report: prints the current version, and the latest one when url is set.
// Returns the exit code: 0, or 1 when the document could not be had.
int ReportVersion(std::string_view url, std::FILE* out);

}  // namespace vusk::app
