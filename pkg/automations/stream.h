#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/automations/automation.h"
#include "pkg/automations/send_folder.h"
#include "pkg/automations/storage.h"
#include "pkg/automations/watch_triggers.h"

namespace vusk::automations {

// The hidden file in a stream folder that records every file whose upload was set up.
inline constexpr const char* kStreamHistoryFile = ".vusk_stream_history";

// Whether the stream folder's history records the file (name and creation time); the ignored
// names and the history file itself are always skipped. A history that cannot be opened skips
// the file and says why.
std::pair<bool, errors::ErrorPtr> skipStreamEntry(const std::string& streamDir, const std::string& fileName,
                                                  base::Time creationTime);
// Appends the file's line to the history of the folder that holds it.
errors::ErrorPtr addStreamHistoryEntry(const std::string& path, base::Time creationTime);

// The fields, accessors, whitelist and back-off of both stream kinds. A stream automation runs
// no task and watches nothing: every poll lists its folder afresh, and each new file becomes
// a package of its own that the upload engine follows while it grows. Rec is the kind's record.
template <class Rec>
class StreamAutomation : public Automation, public StreamFolderAutomation {
 public:
  bool Enabled() override { return Get(&Rec::enabled); }
  std::string ID() override { return Get(&Rec::id); }
  base::Time LastPoll() override {
    std::lock_guard lk(mu_);
    return lastPoll_;
  }
  std::string Name() override { return Get(&Rec::name); }
  void Start(const base::Context&) override {}
  void Stop() override {}

  void SetName(std::string v) { Set(&Rec::name, std::move(v)); }
  void SetEnabled(bool v) { Set(&Rec::enabled, v); }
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
  base::Time CreationTime() { return Get(&Rec::creationTime); }

  // The first glob that admits the name (every name when there are none), and whether one did.
  std::pair<std::string, bool> IsWhitelisted(const std::string& name) {
    std::lock_guard lk(mu_);
    return isWhitelisted(name);
  }

  Rec Record() {
    std::lock_guard lk(mu_);
    return f_;
  }

 protected:
  StreamAutomation(const Rec& fields, WatchedFolderDeps deps)
      : f_(fields),
        lastPoll_(base::Time::Now()),
        backoff_(kPollBackoffFirst, kPollBackoffMax, 2, deps.clock),
        deps_(std::move(deps)) {}

  template <class T>
  T Get(T Rec::*field) {
    std::lock_guard lk(mu_);
    return f_.*field;
  }
  template <class T, class V>
  void Set(T Rec::*field, V&& v) {
    std::lock_guard lk(mu_);
    f_.*field = std::forward<V>(v);
  }

  std::pair<std::string, bool> isWhitelisted(const std::string& name) const;
  // The new files of the folder as triggers, in name order; the caller holds mu_.
  template <class TriggerT>
  errors::Result<std::vector<TriggerPtr>> listLocked();
  // Run once its package exists: adds the file, records it in the history and starts the
  // upload. A failure cancels the upload; its reference is released after that.
  errors::ErrorPtr sendFile(const base::Context& ctx, const PathTrigger& t, const transfer::UploadPtr& upload,
                            const std::string& startFailed);

  std::mutex mu_;  // guards every field below and the kind's own
  Rec f_;
  base::Time lastPoll_;
  throttle::BackoffEventThrottler<std::string> backoff_;  // own lock
  WatchedFolderDeps deps_;
};

// Sends each new file of a stream folder to an upload portal.
class PortalStreamAutomation final : public StreamAutomation<PortalStreamAutomationRecord> {
 public:
  static constexpr const char* kTypeName = "PortalStreamAutomation";
  using Rec = PortalStreamAutomationRecord;

  PortalStreamAutomation(const Rec& fields, WatchedFolderDeps deps) : StreamAutomation(fields, std::move(deps)) {}

  errors::Result<std::vector<TriggerPtr>> Poll(const base::Context& ctx) override;
  errors::Result<ResultPtr> Run(const base::Context& ctx, const TriggerPtr& trigger, Storage& store) override;
  std::string TypeName() const override { return kTypeName; }

  std::string PortalSubdomain() { return Get(&Rec::portalSubdomain); }
  // Looks the subdomain's portal up while holding the lock; on success sets both together.
  errors::ErrorPtr SetPortalSubdomain(const base::Context& ctx, const std::string& subdomain);
  std::string PortalID() { return Get(&Rec::portalID); }
  std::string PortalPassword() { return Get(&Rec::portalPassword); }
  void SetPortalPassword(std::string v) { Set(&Rec::portalPassword, std::move(v)); }
  std::string SenderEmail() { return Get(&Rec::senderEmail); }
  void SetSenderEmail(std::string v) { Set(&Rec::senderEmail, std::move(v)); }
};

// Sends each new file of a stream folder from a team to a list of recipients.
class TeamStreamAutomation final : public StreamAutomation<TeamStreamAutomationRecord> {
 public:
  static constexpr const char* kTypeName = "TeamStreamAutomation";
  using Rec = TeamStreamAutomationRecord;

  TeamStreamAutomation(const Rec& fields, WatchedFolderDeps deps) : StreamAutomation(fields, std::move(deps)) {}

  errors::Result<std::vector<TriggerPtr>> Poll(const base::Context& ctx) override;
  errors::Result<ResultPtr> Run(const base::Context& ctx, const TriggerPtr& trigger, Storage& store) override;
  std::string TypeName() const override { return kTypeName; }

  std::string TeamID() { return Get(&Rec::teamID); }
  void SetTeamID(std::string v) { Set(&Rec::teamID, std::move(v)); }
  std::string TeamspaceID() { return Get(&Rec::teamspaceID); }
  void SetTeamspaceID(std::string v) { Set(&Rec::teamspaceID, std::move(v)); }
  std::vector<std::string> RecipientEmails() { return Get(&Rec::recipientEmails); }
  void SetRecipientEmails(std::vector<std::string> v) { Set(&Rec::recipientEmails, std::move(v)); }
  std::optional<base::Duration> PackageExpiration() { return Get(&Rec::packageExpiration); }
  void SetPackageExpiration(std::optional<base::Duration> v) { Set(&Rec::packageExpiration, v); }
  int64_t LinkAccessLimit() { return Get(&Rec::linkAccessLimit); }
  void SetLinkAccessLimit(int64_t v) { Set(&Rec::linkAccessLimit, v); }
  std::string LinkPassword() { return Get(&Rec::linkPassword); }
  void SetLinkPassword(std::string v) { Set(&Rec::linkPassword, std::move(v)); }
  bool UnlimitedStorage() { return Get(&Rec::unlimitedStorage); }
  void SetUnlimitedStorage(bool v) { Set(&Rec::unlimitedStorage, v); }
  std::optional<models::TagPartial> Tag() { return Get(&Rec::tag); }
  void SetTag(std::optional<models::TagPartial> v) { Set(&Rec::tag, std::move(v)); }

 private:
  // Disables and saves the automation after a refusal.
  void disable();
};

using PortalStreamAutomationPtr = std::shared_ptr<PortalStreamAutomation>;
using TeamStreamAutomationPtr = std::shared_ptr<TeamStreamAutomation>;

}  // namespace vusk::automations
