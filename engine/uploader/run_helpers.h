#pragma once

// Small pieces shared by the engine's run, file and stream steps (engine files only).

#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/transfer/file_handle_manager.h"
#include "engine/transfer/item.h"
#include "engine/uploader/collector.h"
#include "engine/uploader/records.h"
#include "engine/uploader/uploader.h"
#include "pkg/errors/error.h"

namespace vusk::uploader {

inline constexpr char kStorageEntry[] = "storage";
inline constexpr char kCollectorEntry[] = "collector";

// A file's storage object and collector, made or reloaded.
struct VuskUploader::preparedFile {
  StorageFile storageFile{};
  CollectorPtr collector{};
  // A new collector left for the completion to drop: stored only when the file ends otherwise.
  bool collectorUnsaved = false;
  // A new registration's entry left to the completion (which stores the file id alone), stored
  // only when the file ends otherwise; empty when it is stored.
  std::vector<uint8_t> registration{};
};

// The failure with its code kept and prefix put before its text.
inline errors::ErrorPtr withPrefix(std::string_view prefix, const errors::ErrorPtr& err) {
  return errors::New(base::WrapFailure(std::string(prefix) + err->Message(), err), err->Code());
}

// A step that ended because its context was cancelled keeps the cancellation in its chain; a
// text that only reads like one (a backend's answer) is a failure of its own.
inline bool isCancelled(const errors::ErrorPtr& err) { return base::Is(err, base::Canceled()); }

// Whether text holds lowerNeedle (lower case), letters compared without their case: the backend
// words its refusals in either.
inline bool containsFolded(std::string_view text, std::string_view lowerNeedle) {
  if (lowerNeedle.size() > text.size()) return false;
  for (size_t at = 0; at + lowerNeedle.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < lowerNeedle.size() && std::tolower(static_cast<unsigned char>(text[at + i])) == lowerNeedle[i])
      ++i;
    if (i == lowerNeedle.size()) return true;
  }
  return false;
}

// The backend's refusal of a file it has already finalised: a 400 with no code of its own, so its
// text is the one that decides (anywhere in the body, in either case), here alone.
inline bool alreadyFinalized(int statusCode, std::string_view body) {
  return statusCode == 400 && containsFolded(body, "file is already finalized");
}

// What a failed write of a state change is called in the engine's messages.
inline std::string changeWhat(transfer::ChangeStep step) { return transfer::ChangeWhat(step, "upload"); }

// The chunk size the backend allows for this upload: the smaller of the two; limits that are
// not positive fail the file rather than divide by zero.
errors::Result<int64_t> chunkSizeFor(int64_t uploadChunkSize, const StorageFile& sf);

// Closes the item's pooled handles when the file's chunk phase ends, whichever way; a failure
// other than a cancellation is logged with what (a format of path and failure).
class handleCloser {
 public:
  handleCloser(transfer::FileHandleManagerPtr files, transfer::ItemPtr item, logging::LoggerPtr logger,
               std::string_view what)
      : files_(std::move(files)), item_(std::move(item)), logger_(std::move(logger)), what_(what) {}
  handleCloser(const handleCloser&) = delete;
  handleCloser& operator=(const handleCloser&) = delete;
  ~handleCloser();

 private:
  transfer::FileHandleManagerPtr files_;
  transfer::ItemPtr item_;
  logging::LoggerPtr logger_;
  std::string_view what_;
};

// Deletes what a completed watch-folder upload sent: the package folder is the first part of
// the items' package paths, directly inside watchDir. Only the items' own files (regular files
// of the size and modification time that was sent, and the inode read when sent has one) are
// removed, then the folders left empty, the package folder last; no symbolic link is followed
// and nothing outside the package folder is touched. Gives the package folder's path (for the
// log) and the first failure; a file kept because it changed is one.
base::Result<std::string> removeUploadedFiles(const std::string& watchDir,
                                              const std::vector<transfer::ItemPtr>& items,
                                              const std::map<std::string, fileIdentity>& sent = {});

}  // namespace vusk::uploader
