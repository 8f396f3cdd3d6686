#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/automations/automation.h"
#include "engine/automations/record_automation.h"
#include "engine/automations/send_folder.h"
#include "engine/automations/storage.h"
#include "engine/automations/targets.h"
#include "engine/automations/watch_triggers.h"

namespace vusk::automations {

// The hidden file in a stream folder that records every file whose upload was set up.
inline constexpr const char* kStreamHistoryFile = ".vusk_stream_history";

// Whether the stream folder's history records the file (name and creation time); the ignored
// names and the history file itself are always skipped. A history that cannot be opened skips
// the file and says why.
errors::Result<bool> skipStreamEntry(const std::string& streamDir, const std::string& fileName,
                                     base::Time creationTime);
// Appends the file's line to the history of the folder that holds it.
errors::ErrorPtr addStreamHistoryEntry(const std::string& path, base::Time creationTime);

// The creation time that keys a stream file's history line: its birth time, or where the file
// system keeps none, a time made of its device and inode, which do not move as the file grows
// (its modification time would, and the file would be sent again).
base::Time streamCreationKey(const struct statx& st);

// The fields, accessors, whitelist and back-off of both stream kinds. A stream automation runs
// no task and watches nothing: every poll lists its folder afresh, and each new file becomes
// a package of its own that the upload engine follows while it grows. Rec is the kind's record.
template <class Rec>
class StreamAutomation : public RecordAutomation<Rec>, public StreamFolderAutomation {
 public:
  using RecordAutomation<Rec>::Name;

  void Start(const base::Context&) override {}
  void Stop() override {}

  std::string Directory() { return Get(&Rec::directory); }
  void SetDirectory(std::string v) { Set(&Rec::directory, std::move(v)); }
  std::string Message() { return Get(&Rec::message); }
  void SetMessage(std::string v) { Set(&Rec::message, std::move(v)); }
  base::Duration Timeout() override { return Get(&Rec::timeout); }
  void SetTimeout(base::Duration v) { Set(&Rec::timeout, v); }
  int32_t UploadPriority() { return Get(&Rec::priority); }
  void SetUploadPriority(int32_t v) { Set(&Rec::priority, v); }
  // A copy.
  std::vector<std::string> Whitelist() { return Get(&Rec::whitelist); }
  void SetWhitelist(std::vector<std::string> v) { Set(&Rec::whitelist, std::move(v)); }

  // The first glob that admits the name (every name when there are none), and whether one did.
  std::pair<std::string, bool> IsWhitelisted(const std::string& name) {
    std::lock_guard lk(mu_);
    return isWhitelisted(name);
  }

 protected:
  StreamAutomation(const Rec& fields, WatchedFolderDeps deps)
      : RecordAutomation<Rec>(fields, deps.clock),
        backoff_(kPollBackoffFirst, kPollBackoffMax, 2, deps.clock),
        deps_(std::move(deps)) {}

  using RecordAutomation<Rec>::Get;
  using RecordAutomation<Rec>::Set;
  using RecordAutomation<Rec>::mu_;
  using RecordAutomation<Rec>::f_;

  std::pair<std::string, bool> isWhitelisted(const std::string& name) const;
  // The new files of the folder as triggers, in name order; the caller holds mu_.
  template <class TriggerT>
  errors::Result<std::vector<TriggerPtr>> listLocked();
  // Run once its package exists: adds the file, records it in the history and starts the
  // upload. A failure cancels the upload; its reference is released after that.
  errors::ErrorPtr sendFile(const base::Context& ctx, const PathTrigger& t,
                            transfer::Held<transfer::Upload> upload, const std::string& startFailed);

  throttle::BackoffEventThrottler<std::string> backoff_;  // own lock
  WatchedFolderDeps deps_;
  std::set<std::string> linksSkipped_;  // links and special files, each logged once; guarded by mu_
};

// Sends each new file of a stream folder to an upload portal.
class PortalStreamAutomation final : public PortalTarget<StreamAutomation<PortalStreamAutomationRecord>> {
 public:
  static constexpr const char* kTypeName = "PortalStreamAutomation";

  PortalStreamAutomation(const PortalStreamAutomationRecord& fields, WatchedFolderDeps deps)
      : PortalTarget(fields, std::move(deps)) {}

  errors::Result<std::vector<TriggerPtr>> Poll(const base::Context& ctx) override;
  errors::Result<ResultPtr> Run(const base::Context& ctx, const TriggerPtr& trigger, Storage& store) override;
  std::string TypeName() const override { return kTypeName; }
};

// Sends each new file of a stream folder from a team to a list of recipients.
class TeamStreamAutomation final : public TeamTarget<StreamAutomation<TeamStreamAutomationRecord>> {
 public:
  static constexpr const char* kTypeName = "TeamStreamAutomation";

  TeamStreamAutomation(const TeamStreamAutomationRecord& fields, WatchedFolderDeps deps)
      : TeamTarget(fields, std::move(deps)) {}

  errors::Result<std::vector<TriggerPtr>> Poll(const base::Context& ctx) override;
  errors::Result<ResultPtr> Run(const base::Context& ctx, const TriggerPtr& trigger, Storage& store) override;
  std::string TypeName() const override { return kTypeName; }

 private:
  // Disables and saves the automation after a refusal.
  void disable();
};

using PortalStreamAutomationPtr = std::shared_ptr<PortalStreamAutomation>;
using TeamStreamAutomationPtr = std::shared_ptr<TeamStreamAutomation>;

}  // namespace vusk::automations
