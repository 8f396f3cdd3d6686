#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pkg/base/channel.h"
#include "pkg/base/checked_mutex.h"
#include "pkg/errors/error.h"
#include "pkg/settings/rate_limit.h"
#include "pkg/settings/storage.h"

namespace vusk::settings {

struct FIFOStatus {
  bool Enabled = false;
  uint64_t ActiveDownloadCount = 0;
  uint64_t ActiveUploadCount = 0;
  bool operator==(const FIFOStatus&) const = default;
};

using MulticonnectIfaces = std::map<std::string, bool>;
using MulticonnectIfacesPtr = std::shared_ptr<const MulticonnectIfaces>;

// The agent's one in-memory copy of its persisted settings. Every setter writes the table first
// and memory after, both under the settings lock, so the two always change together; the lock
// is taken before the database job queue, whose jobs never take it.
class Settings {
 public:
  static constexpr size_t kRateLimitChangeCapacity = 100;

  // Loads every setting; the first failing load is the result.
  static errors::Result<std::unique_ptr<Settings>> New(const std::shared_ptr<settings::Storage>& storage);

  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  const std::shared_ptr<settings::Storage>& Storage() const { return storage_; }

  // Rate limits: the maps are copies holding the shared limits; the empty id is the global limit.
  RateLimitMap DownloadRateLimits() const;
  RateLimitMap UploadRateLimits() const;
  // Null when the interface has no limit.
  RateLimitPtr DownloadRateLimit(const std::string& ifaceID) const;
  RateLimitPtr UploadRateLimit(const std::string& ifaceID) const;
  // Stores and installs every given (non-null) limit as it is; limits of ids not given stay.
  errors::ErrorPtr SetDownloadRateLimits(const RateLimitMap& rateLimits);
  errors::ErrorPtr SetUploadRateLimits(const RateLimitMap& rateLimits);
  // Stores and installs a new inactive limit under ifaceID. Sends no change notice.
  errors::ErrorPtr SetDownloadRateLimit(const std::string& ifaceID, double bitsPerSec, bool enabled,
                                        bool scheduleEnabled, RateLimitSchedulePtr schedule);
  errors::ErrorPtr SetUploadRateLimit(const std::string& ifaceID, double bitsPerSec, bool enabled,
                                      bool scheduleEnabled, RateLimitSchedulePtr schedule);

  uint32_t WorkerCount() const;
  errors::ErrorPtr SetWorkerCount(uint32_t x);

  bool MulticonnectEnabled() const;
  errors::ErrorPtr SetMulticonnectEnabled(bool multiconnectEnabled);
  // The held map itself; a set installs a new map and leaves this one as it is.
  MulticonnectIfacesPtr MulticonnectEnabledIfaces() const;
  // Overlays the given switches on the held ones (nothing is removed), stores and installs them.
  errors::ErrorPtr SetMulticonnectEnabledIfaces(const MulticonnectIfaces& ifaces);

  settings::DiskWriteCalibrationMode DiskWriteCalibrationMode() const;
  // Writes only a value that differs from the held one.
  errors::ErrorPtr SetDiskWriteCalibrationMode(settings::DiskWriteCalibrationMode mode);
  std::map<std::string, settings::DiskWriteMode> DiskWriteModes() const;
  // nullopt for a disk without a manual mode.
  std::optional<settings::DiskWriteMode> DiskWriteMode(const std::string& diskID) const;
  errors::ErrorPtr SaveDiskWriteMode(const std::string& diskID, settings::DiskWriteMode mode);

  bool FIFOModeEnabled() const;
  // Writes only a value that differs from the held one.
  errors::ErrorPtr SetFIFOModeEnabled(bool fifoModeEnabled);
  uint64_t FIFOModeActiveDownloadCount() const;
  errors::ErrorPtr SetFIFOModeActiveDownloadCount(uint64_t count);
  uint64_t FIFOModeActiveUploadCount() const;
  errors::ErrorPtr SetFIFOModeActiveUploadCount(uint64_t count);

  // Where the schedule loops learn that limits changed; closed by Stop.
  base::Channel<bool>& DownloadRateLimitChange() { return downloadRateLimitScheduleCh_; }
  base::Channel<bool>& UploadRateLimitChange() { return uploadRateLimitScheduleCh_; }
  // Queue one notice and never wait: with the queue full, a notice is already pending and the
  // reader re-reads every limit anyway, so this one is dropped. Nothing after Stop.
  void SendDownloadRateLimitChange();
  void SendUploadRateLimitChange();

  // Ends the change notices; getters and setters keep working.
  void Stop();

 private:
  explicit Settings(std::shared_ptr<settings::Storage> storage) : storage_(std::move(storage)) {}

  errors::ErrorPtr SetRateLimit(RateLimitMap& held, Direction direction, const std::string& ifaceID,
                                double bitsPerSec, bool enabled, bool scheduleEnabled,
                                RateLimitSchedulePtr schedule);
  errors::ErrorPtr SetRateLimits(RateLimitMap& held, Direction direction, const RateLimitMap& rateLimits);
  void SendChange(base::Channel<bool>& ch);

  const std::shared_ptr<settings::Storage> storage_;
  // mu_ guards the values and is never held across the store; saveMu_ keeps the writes in the
  // order of the values (a setter reads the current values under it alone).
  mutable base::CheckedMutex mu_{"settings lock"};
  std::mutex saveMu_;
  bool stopping_ = false;
  RateLimitMap downloadRateLimits_;
  RateLimitMap uploadRateLimits_;
  base::Channel<bool> downloadRateLimitScheduleCh_{kRateLimitChangeCapacity};
  base::Channel<bool> uploadRateLimitScheduleCh_{kRateLimitChangeCapacity};
  uint32_t workerCount_ = 0;
  bool multiconnectEnabled_ = false;
  MulticonnectIfacesPtr multiconnectEnabledIfaces_;
  settings::DiskWriteCalibrationMode diskWriteCalibrationMode_ = kDiskWriteCalibrationManual;
  std::map<std::string, settings::DiskWriteMode> diskWriteModes_;
  bool fifoModeEnabled_ = false;
  uint64_t fifoModeActiveDownloadCount_ = 0;
  uint64_t fifoModeActiveUploadCount_ = 0;
};

}  // namespace vusk::settings
