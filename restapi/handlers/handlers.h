#pragma once

// The handler set: one method per local API operation, named after the operation's slot, each
// turning its bound parameters into calls of the Service and answering with the operation's
// responder. InstallHandlers (restapi/operations) fills the slots from these methods.
//
// Each group of operations has its own source file (uploads.cpp, downloads.cpp, transfers.cpp,
// ...); a new group adds its declarations here under its own heading and its file beside the
// others. helpers.h holds what the groups share.

#include <functional>
#include <memory>
#include <optional>

#include "pkg/errors/stderr_logger.h"
#include "pkg/logging/logger.h"
#include "restapi/operations/vusk_api.h"

namespace vusk::service {
class Service;
}

namespace vusk::restapi::handlers {

using operations::Principal;
using operations::ResponderPtr;
using PrincipalRef = const std::optional<Principal>&;

struct SwaggerHandlersParams {
  std::shared_ptr<service::Service> service{};
  // Started with a provisioning file: the guarded operations stay closed for the whole run.
  bool configMode = false;
  std::function<void()> shutdown{};
  logging::LoggerPtr logger{};
  errors::StderrLogger stderrLogger{};
};

class SwaggerHandlers {
 public:
  explicit SwaggerHandlers(SwaggerHandlersParams params);

  // ---- Upload control and status (uploads.cpp) --------------------------------------------
  ResponderPtr GetUploadsHandler(operations::GetUploadsParams params, PrincipalRef principal);
  ResponderPtr GetUploadStatusHandler(operations::GetUploadStatusParams params, PrincipalRef principal);
  ResponderPtr GetUploadItemStatusHandler(operations::GetUploadItemStatusParams params, PrincipalRef principal);

  // ---- Download control and status (downloads.cpp) ----------------------------------------
  ResponderPtr GetDownloadsHandler(operations::GetDownloadsParams params, PrincipalRef principal);
  ResponderPtr GetDownloadStatusHandler(operations::GetDownloadStatusParams params, PrincipalRef principal);
  ResponderPtr GetDownloadItemStatusHandler(operations::GetDownloadItemStatusParams params,
                                            PrincipalRef principal);

  // ---- Transfer list (transfers.cpp) ------------------------------------------------------
  ResponderPtr GetTransfersHandler(operations::GetTransfersParams params, PrincipalRef principal);
  ResponderPtr GetTransferRefcountHandler(operations::GetTransferRefcountParams params, PrincipalRef principal);
  ResponderPtr GetTransfersSummaryHandler(operations::GetTransfersSummaryParams params, PrincipalRef principal);

 private:
  // The answer of a guarded operation while a provisioning file is in force; none otherwise.
  ResponderPtr configModeRefusal() const;
  // The context of a backend read that ends with the request. The local API's requests carry
  // no context of their own, so such reads end with the service.
  const base::Context& requestContext(const operations::Request* request) const;

  std::shared_ptr<service::Service> service_;
  bool configMode_;
  std::function<void()> shutdown_;
  logging::LoggerPtr logger_;
  errors::StderrLogger stderrLogger_;
};

using SwaggerHandlersPtr = std::shared_ptr<SwaggerHandlers>;

SwaggerHandlersPtr NewSwaggerHandlers(SwaggerHandlersParams params);

}  // namespace vusk::restapi::handlers
