#pragma once

#include <string>
#include <utility>

#include "engine/transfer/item.h"
#include "engine/transfer/upload.h"
#include "engine/uploader/http.h"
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

// Deletes from the package every file the backend holds at the place of a complete item under
// another id than the item's: registrations the agent lost (a stop before their answer was
// stored, a store that lost its last commits) and made again. An unfinalised one keeps the
// package from being finalised, a finalised one is a second copy. Run before the upload is idle.
errors::ErrorPtr removeEarlierRegistrations(const apiCall& call, const transfer::Upload& upload);
// The add-file request of a file named `name` in the package's folder `path`, and what its
// answer says: the registration, or the backend's refusal.
errors::Result<httpRequest> addFileRequest(const std::string& apiBaseURL, const transfer::Upload& upload,
                                           const std::string& name, const std::string& path,
                                           base::Time modTime);
errors::Result<apiAddFileResp> addFileAnswer(const httpResponse& resp);
// One add-file request (not queued); also what calibration registers its temporary object with.
errors::Result<apiAddFileResp> createStorageFile(const apiCall& call, const transfer::Upload& upload,
                                                 const std::string& name, const std::string& path,
                                                 base::Time modTime);

}  // namespace vusk::uploader
