/*
 * Gathers the download code's error values and its bare numeric codes in one place. The three
 * ErrorPtr objects are built once at start-up and shared, while the constants are meant to be
 * passed to errors::New together with a message composed at the point of failure.
 */
#pragma once

#include <cstdint>

#include "pkg/errors/error.h"

namespace vusk::downloader {

// Because it is inline, every source file that includes the header sees the same pointer.
inline const errors::ErrorPtr ErrDownloadComplete = errors::New("download is already complete", 0x4000f);
inline const errors::ErrorPtr ErrFatalDownloadError = errors::New("fatal error during download", 0x4000d);
inline const errors::ErrorPtr downloadNotFound =
    errors::New("download not found in blueprint manager", 0x40012);

// Codes of the engine's failures that have no value of their own.
inline constexpr int64_t kCodeNoFileHandle = 0x30001;
inline constexpr int64_t kCodeDiskWrite = 0x30003;
inline constexpr int64_t kCodeCreateDir = 0x30005;
inline constexpr int64_t kCodeCreateTmp = 0x30006;
inline constexpr int64_t kCodeNoSpace = 0x30009;
inline constexpr int64_t kCodeMD5Mismatch = 0x30025;
inline constexpr int64_t kCodeMD5Failed = 0x30026;
inline constexpr int64_t kCodeDiskID = 0x30028;
inline constexpr int64_t kCodeNetwork = 0x2000f;
inline constexpr int64_t kCodeShortChunk = 0x20011;
inline constexpr int64_t kCodeForbidden = 0x50403;
inline constexpr int64_t kCodeBadManifest = 0x40051;
inline constexpr int64_t kCodeBadWriteMode = 0x40056;
inline constexpr int64_t kCodeCalibrationURL = 0x40055;
inline constexpr int64_t kCodeInProgressFileMissing = 0x30027;
// Equals the code inside ErrFatalDownloadError, so the two must change together.
inline constexpr int64_t kCodeFatalDownload = 0x4000d;
inline constexpr int64_t kCodeCompleteFile = 0x40034;
inline constexpr int64_t kCodeNoFileSlot = 0x50500;

}  // namespace vusk::downloader
