#pragma once

#include "pkg/errors/error.h"

namespace vusk::downloader {

inline const errors::ErrorPtr ErrDownloadComplete =
    errors::New("download is already complete", errors::kCodeTransferComplete);
inline const errors::ErrorPtr ErrFatalDownloadError =
    errors::New("fatal error during download", errors::kCodeFatalTransfer);
inline const errors::ErrorPtr downloadNotFound =
    errors::New("download not found in blueprint manager", errors::kCodeDownloadNotFound);

}  // namespace vusk::downloader
