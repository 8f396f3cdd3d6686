#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/transfer/item.h"
#include "engine/transfer/upload.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"

namespace vusk::service {

// Answers the reason and true for a path that must not be uploaded.
using BlacklistFunc = std::function<std::pair<std::string, bool>(const std::string& path)>;

// The largest file that may be named for an upload (the storage's largest object).
inline constexpr int64_t kMaxUploadFileSize = int64_t{5} << 40;

using errors::kCodeFileStat;
using errors::kCodeFileTooLarge;
using errors::kCodeTraverseDirectory;

// Turns local paths into the upload's items and empty-folder records, in memory only, and
// answers the items it made in the order made. A named folder is walked; inside it no symbolic
// link is followed into a folder, and a link to a file counts only when its target lies inside
// the named folder. On a failure the items made so far stay in the upload.
errors::Result<std::vector<transfer::ItemPtr>> ScanUploadPaths(transfer::Upload& upload,
                                                               const std::vector<std::string>& paths,
                                                               const BlacklistFunc& isBlacklisted,
                                                               logging::Logger& logger);

}  // namespace vusk::service
