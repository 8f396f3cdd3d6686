#include "pkg/transfer/upload.h"
#include "service/service.h"

namespace vusk::service {

// Package finalisation is not built yet: the engine records the failure and keeps the upload.
std::pair<int, errors::ErrorPtr> Service::FinalizeUpload(const base::Context&, const transfer::UploadPtr&) {
  return {501, errors::ErrTODO};
}

}  // namespace vusk::service
