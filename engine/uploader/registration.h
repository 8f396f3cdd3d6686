#pragma once

#include <string>
#include <utility>

#include "engine/transfer/item.h"
#include "engine/transfer/upload.h"
#include "engine/uploader/records.h"
#include "net/transport/client.h"
#include "pkg/base/context.h"
#include "pkg/base/time.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"

namespace vusk::uploader {

// Where a backend request of the engine goes and how it is sent.
struct apiCall {
  const base::Context& ctx;
  const transport::Client& client;
  std::string apiBaseURL{};
  logging::Logger& logger;
};

// The name and the folder path inside the package under which an item is registered: a
// watch-folder upload's "[Uploading] " prefix is dropped; the folder is cleaned, empty at the
// package root.
std::pair<std::string, std::string> storageNameAndPath(const std::string& source,
                                                       const std::string& packagePath);

// Registers the item's file with the backend.
errors::Result<apiAddFileResp> createStorageFileFromItem(const apiCall& call, const transfer::Upload& upload,
                                                         const transfer::Item& item);
// One add-file request (not queued); also what calibration registers its temporary object with.
errors::Result<apiAddFileResp> createStorageFile(const apiCall& call, const transfer::Upload& upload,
                                                 const std::string& name, const std::string& path,
                                                 base::Time modTime);

}  // namespace vusk::uploader
