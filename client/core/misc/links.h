#pragma once

#include <string>
#include <utility>

#include "client/core/vusk/vusk_client.h"
#include "net/transport/client.h"
#include "pkg/base/context.h"
#include "pkg/errors/error.h"
#include "pkg/errors/status.h"
#include "pkg/logging/logger.h"

namespace vusk::client::misc {

// Deletes the share link linkID of package packageID with the package's token. Empty on
// success; the backend's status and its message for an error answer; 500 and the network code
// for a failed request; 502 (0x5001) for anything else.
errors::Refusal DeletePackageLink(const base::Context& ctx, const client::Vusk& cloud,
                                  transport::ClientPtr httpClient, std::string linkID, std::string packageID,
                                  std::string packageToken, logging::Logger& logger);

}  // namespace vusk::client::misc
