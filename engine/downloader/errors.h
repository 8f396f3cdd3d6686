#pragma once

#include "pkg/errors/error.h"

namespace vusk::downloader {

// Compared by identity, as errors::ErrNoop is; allocated at load time, where running out of
// memory ends the program whether or not anything throws.
// NOLINTBEGIN(cert-err58-cpp)
inline const errors::ErrorPtr ErrDownloadComplete =
    errors::New("download is already complete", errors::kCodeTransferComplete);
inline const errors::ErrorPtr ErrFatalDownloadError =
    errors::New("fatal error during download", errors::kCodeFatalTransfer);
inline const errors::ErrorPtr downloadNotFound =
    errors::New("download not found in blueprint manager", errors::kCodeDownloadNotFound);
// NOLINTEND(cert-err58-cpp)

}  // namespace vusk::downloader
