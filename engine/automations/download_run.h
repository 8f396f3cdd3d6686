#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "engine/automations/automation.h"
#include "engine/automations/backend.h"
#include "engine/automations/download_triggers.h"
#include "engine/automations/service.h"
#include "engine/automations/storage.h"
#include "net/throttle/event_throttler.h"
#include "pkg/base/time_source.h"
#include "pkg/logging/logger.h"

namespace vusk::automations::detail {

// The listing throttle's key; package ids never are empty.
inline constexpr const char* kListingKey = "";
inline constexpr base::Duration kListingGrace = std::chrono::seconds(60);
inline constexpr base::Duration kFirstBackoff = std::chrono::seconds(60);
inline constexpr base::Duration kMaxBackoff = std::chrono::hours(3);
inline constexpr size_t kPageSize = 50;
// The most pages one poll reads (5000 packages): a listing that never ends must not hold the
// poll loop; the packages beyond wait for the automation's later polls.
inline constexpr int64_t kMaxListingPages = 100;
inline constexpr const char* kStatusFinalized = "finalized";

// Asks fetch for pages 1, 2, ... until one holds fewer than a full page of records or
// kMaxListingPages have been read; fetch gives the number of records of its page. The first
// failure ends the listing.
template <class Fetch>
errors::ErrorPtr ListPages(Fetch fetch) {
  for (int64_t page = 1; page <= kMaxListingPages; ++page) {
    auto [count, err] = fetch(page);
    if (err) return err;
    if (count < kPageSize) return nullptr;
  }
  return nullptr;
}

// The listing throttle and the retry back-offs of one download automation, per package and of
// the listing. All live in memory only. The back-off map is touched only by Poll and Run, which
// the manager's one poll loop calls one at a time, so it needs no lock; the throttler has its own.
class DownloadThrottle {
 public:
  explicit DownloadThrottle(base::TimeSourcePtr clock) : throttler_(std::move(clock)) {}

  // Whether the backend may be listed now: at most once a minute, and after failed listings
  // once their back-off has passed.
  bool AdmitListing();
  // Lists through ListPages and books the outcome: a failure backs the next listing off as a
  // failed run backs its package off (60 s, doubled up to 3 h); a listing that works clears it.
  template <class Fetch>
  errors::ErrorPtr ListPages(Fetch fetch) {
    errors::ErrorPtr err = detail::ListPages(std::move(fetch));
    recordListing(err);
    return err;
  }
  // ErrThrottle while the package waits out its back-off.
  errors::ErrorPtr AdmitPackage(const std::string& packageID);
  // Clears the package's back-off on success, doubles it on failure; a throttled run changes nothing.
  void Record(const std::string& packageID, const errors::ErrorPtr& err, logging::Logger& logger);

 private:
  void recordListing(const errors::ErrorPtr& err);
  // The back-off after one more failure of the entry at key.
  base::Duration nextBackoff(const std::string& key) const;

  throttle::EventThrottler<std::string> throttler_;
  std::map<std::string, base::Duration> backoffs_;
};

// Runs fn unless the package is in back-off, then books its outcome.
template <class Fn>
errors::Result<ResultPtr> RunWithBackoff(DownloadThrottle& throttle, const std::string& packageID,
                                         logging::Logger& logger, Fn fn) {
  errors::Result<ResultPtr> out;
  if (auto err = throttle.AdmitPackage(packageID)) {
    out = err;
  } else {
    out = fn();
  }
  throttle.Record(packageID, out.err, logger);
  return out;
}

// What one run of a download kind needs beyond the shared steps.
struct DownloadRunSpec {
  std::string automationID{};
  std::string automationName{};
  std::string packageID{};
  std::string packageToken{};
  std::string teamspaceID{};
  int64_t linkAccessCount = 0;
  std::string dstFolder{};
  bool createPackageFolder = false;
  std::string source{};
  int32_t priority = 0;
  // The kind's own properties of the download, beside the sender and the automation's id and name.
  std::function<void(transfer::PropertyMap& properties)> properties{};
  // Stores the result of a started download, ended now.
  std::function<errors::ErrorPtr(const std::string& downloadID)> save{};
};

// Makes a share link with a fresh password through links, reads it back, and has the service
// create, fill and start the download and then store the result. A download that fails after its
// creation is cancelled (its files removed) before its reference is released, so the registry
// cannot drop it while the cancel still needs it.
errors::ErrorPtr RunDownload(const base::Context& ctx, AutomationService& service, LinkCalls& links,
                             const DownloadRunSpec& spec);

// RunDownload for trigger t, begun at start, saving the kind's result through store with its end
// on the kind's clock.
template <class TriggerT>
errors::Result<ResultPtr> RunAndStore(const base::Context& ctx, AutomationService& service, LinkCalls& links,
                                      Storage& store, DownloadRunSpec spec,
                                      const std::shared_ptr<const TriggerT>& t, base::Time start,
                                      base::TimeSource& clock) {
  using R = DownloadAutomationResult<TriggerT>;
  typename R::Fields result{.trigger = t, .start = start};
  spec.save = [&](const std::string& downloadID) {
    result.output = downloadID;
    result.end = clock.WallNow();
    return store.SaveAutomationResult(spec.automationID, t->ID(), std::make_shared<const R>(result));
  };
  if (auto err = RunDownload(ctx, service, links, spec)) return err;
  return ResultPtr(std::make_shared<const R>(result));
}

// The text as a JSON value of the download's properties.
jsonmodel::Any TextValue(const std::string& text);

// Refuses a trigger of another kind.
errors::ErrorPtr WrongTrigger(const char* kindText, const TriggerPtr& trigger);

}  // namespace vusk::automations::detail
