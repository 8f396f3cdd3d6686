#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/automations/automation.h"
#include "engine/automations/backend.h"
#include "engine/automations/record_automation.h"
#include "engine/automations/service.h"
#include "engine/automations/storage.h"
#include "engine/filewatcher/watcher.h"
#include "net/throttle/event_throttler.h"
#include "pkg/base/context.h"
#include "pkg/base/time_source.h"
#include "pkg/errors/stderr_logger.h"
#include "pkg/logging/logger.h"

namespace vusk::automations {

// What a watched-folder automation (upload or stream kind) is built with besides its stored fields.
struct WatchedFolderDeps {
  AutomationService* service = nullptr;  // not owned; outlives the automation
  Backend backend{};
  filewatcher::WatcherPtr watcher{};  // the process-wide file watch registry
  logging::LoggerPtr logger{};
  std::shared_ptr<const errors::StderrLogger> stderrLogger{};
  base::TimeSourcePtr clock = base::SystemTimeSource();  // settling, back-off and the loop's checks
};

// The back-off of the upload and stream kinds' polls: 60 s, doubled per admitted poll, at most 1 h.
inline constexpr base::Duration kPollBackoffFirst = std::chrono::seconds(60);
inline constexpr base::Duration kPollBackoffMax = std::chrono::hours(1);
inline constexpr const char* kPollBackoffKey = "";

// The names that entries get while they upload and once they are done.
inline constexpr const char* kUploadingPrefix = "[Uploading]";
inline constexpr const char* kCompletePrefix = "[Complete]";

namespace detail {

// The last seen size and modification time of a path that is still changing.
struct FileStatus {
  int64_t size = 0;
  int64_t modifiedNanos = 0;
  base::Clock::time_point updated{};
};

// The in-progress path of an entry: "[Uploading] name" beside it, or "[Uploading] name (n)"
// with the first counter from 1 whose path does not exist.
std::string getNewPackagePath(const std::string& entryPath);

// The first element of a path relative to the folder, empty when the path is not inside it.
std::string firstPathSegment(const std::string& folder, const std::string& path);
// The path relative to the folder, empty when it is not inside it (or is the folder).
std::string relativeTo(const std::string& folder, const std::string& path);

}  // namespace detail

// The watch-folder engine that both upload kinds embed: the shared settings with their
// accessors, the ignore globs, the change record of the folder's entries and the watch loop
// that keeps it current from the file watch registry, a status check every 10 s and a rescan of
// the folder's top level every 60 s. One lock guards the engine and the kind's fields; it is
// not re-entrant (it is the record's lock). Rec is the kind's stored record.
template <class Rec>
class SendFolderAutomation : public RecordAutomation<Rec>, public WatchFolderAutomation {
 public:
  using RecordAutomation<Rec>::ID;
  using RecordAutomation<Rec>::Name;

  // Runs the watch loop until its own run context ends (Stop, or the end of ctx). A second
  // Start while a loop runs returns at once.
  void Start(const base::Context& ctx) override;
  // Ends the loop without waiting for it; a following Start may begin a new one at once.
  void Stop() override;

  std::string Directory() override { return Get(&Rec::directory); }
  bool DeleteFilesAfterUpload() override { return Get(&Rec::deleteFilesAfterUpload); }

  // A new folder takes effect when the loop is started again.
  void SetDirectory(std::string v) { Set(&Rec::directory, std::move(v)); }
  std::string PackageNameSuffix() { return Get(&Rec::packageNameSuffix); }
  void SetPackageNameSuffix(std::string v) { Set(&Rec::packageNameSuffix, std::move(v)); }
  void SetDeleteFilesAfterUpload(bool v) { Set(&Rec::deleteFilesAfterUpload, v); }
  bool SendLooseFiles() { return Get(&Rec::sendLooseFiles); }
  void SetSendLooseFiles(bool v) { Set(&Rec::sendLooseFiles, v); }
  int32_t UploadPriority() { return Get(&Rec::priority); }
  void SetUploadPriority(int32_t v) { Set(&Rec::priority, v); }
  // A copy: changing it changes nothing.
  std::vector<std::string> Blacklist() { return Get(&Rec::blacklist); }
  void SetBlacklist(std::vector<std::string> v) { Set(&Rec::blacklist, std::move(v)); }
  base::Duration Timeout() { return Get(&Rec::timeout); }
  void SetTimeout(base::Duration v) { Set(&Rec::timeout, v); }
  std::string Message() { return Get(&Rec::message); }
  void SetMessage(std::string v) { Set(&Rec::message, std::move(v)); }

  // The first ignore glob that matches the path, and whether one did.
  std::pair<std::string, bool> IsBlacklisted(const std::string& path) {
    std::lock_guard lk(mu_);
    return isBlacklisted(path);
  }

 protected:
  SendFolderAutomation(const Rec& fields, WatchedFolderDeps deps);

  using RecordAutomation<Rec>::Get;
  using RecordAutomation<Rec>::Set;
  using RecordAutomation<Rec>::mu_;
  using RecordAutomation<Rec>::f_;
  using RecordAutomation<Rec>::lastPoll_;

  // The caller holds mu_.
  std::pair<std::string, bool> isBlacklisted(const std::string& path) const;
  bool dirChildIsBlacklisted(const std::string& path) const;

  // The settled entries as triggers made by make(path); each becomes pending. The caller holds mu_.
  template <class TriggerT>
  std::vector<TriggerPtr> settledLocked();
  // Run's clean-up A: the entry is no longer pending and, after a successful run, forgotten.
  void finishEntry(const std::string& entryName, bool succeeded);
  // The filter that Run hands to the new upload for an entry moved to inProgress.
  PathFilter uploadFilter(const std::string& inProgress, const std::string& entryName);

  // The texts in which the two kinds' runs differ once the package exists.
  struct EntryTexts {
    bool makeParent = false;  // create the watch folder before the rename
    std::function<std::string(const std::string& entryPath, const std::string& cause)> renameFailed;
    std::string revertFailedPrefix;  // before ": <cause>"; empty for the cause alone
    std::string startFailed;         // before ": <cause>"
  };
  // Run once its package exists: moves the entry to its in-progress name, adds its files and
  // starts the upload. A failure moves the entry back and cancels the upload; the upload's
  // reference is released after that, whatever the outcome, so the cancel still finds it.
  errors::ErrorPtr sendEntry(const base::Context& ctx, const std::string& entryPath,
                             transfer::Held<transfer::Upload> upload, const EntryTexts& texts);
  void report(const errors::ErrorPtr& err) const;

  // Whether the loop of the last Start watches its folder. The caller holds mu_.
  bool watchingLocked() const;

  std::map<std::string, base::Clock::time_point> packageUpdates_;  // entry name -> last change
  std::map<std::string, detail::FileStatus> fileUpdates_;          // full path -> still changing
  std::set<std::string> pendingTriggers_;                          // entry names
  throttle::BackoffEventThrottler<std::string> backoff_;           // own lock
  WatchedFolderDeps deps_;
  filewatcher::WatcherPtr watcher_;

 private:
  friend struct SendFolderTestPeer;

  // The loop's own state, for one run of Start.
  struct Loop;
  const Loop* current_ = nullptr;  // the loop of the last Start while it runs; guarded by mu_
  // Links and special files in the folder, each logged once when first passed over; guarded by mu_.
  std::set<std::string> linksSkipped_;
  base::Context runCtx_;
  base::CancelFunc stop_;
  uint64_t loopGeneration_ = 0;  // which Start owns runCtx_

  // The caller holds mu_.
  bool ignoredEntryName(const std::string& name) const;
  // Whether the path is neither a folder nor a regular file (a symbolic link, a socket, a FIFO, a
  // device), logging the first time it is passed over.
  bool skipNotSentLocked(const std::string& path, const struct stat& st);
  bool emptyFolderLocked(const std::string& path, base::FailurePtr* failure) const;
  base::FailurePtr manualScanLocked();
  base::FailurePtr setupWatcher(Loop& loop);
  void withdraw(Loop& loop);
  void handleEvent(Loop& loop, const filewatcher::Event& ev);
  void statusCheck(const base::Context& ctx, Loop& loop);
};

}  // namespace vusk::automations
