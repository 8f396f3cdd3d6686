/*
 * Keeps the settings in memory in front of a storage: they are loaded once at creation, getters
 * answer from memory, and setters write to the storage before they touch memory. A failed save
 * returns its error and leaves memory as it was. One mutex, saveMu_, admits a single setter for
 * its whole run, while mu_ is held just for access to the fields, so readers do not wait for a
 * storage write. Setters take saveMu_ first and mu_ second, an order that new code must keep to
 * avoid deadlock. Notices of schedule changes travel separately, through two channels that end
 * with Stop.
 */
#include "pkg/settings/settings.h"

namespace vusk::settings {

// The first failing load ends creation: its error is returned and the unfinished object is freed.
// The fields are filled without a lock because no other thread can know the object yet.
errors::Result<std::unique_ptr<Settings>> Settings::New(const std::shared_ptr<settings::Storage>& storage) {
  std::unique_ptr<Settings> s(new Settings(storage));
  auto [downloads, err] = storage->LoadDownloadRateLimits();
  if (err) return err;
  auto [uploads, err2] = storage->LoadUploadRateLimits();
  if (err2) return err2;
  auto [workerCount, err3] = storage->LoadWorkerCount();
  if (err3) return err3;
  auto [multiconnect, err4] = storage->LoadMulticonnectEnabled();
  if (err4) return err4;
  auto [ifaces, err5] = storage->LoadMulticonnectEnabledIfaces();
  if (err5) return err5;
  auto [calibration, err6] = storage->LoadDiskWriteCalibrationMode();
  if (err6) return err6;
  auto [writeModes, err7] = storage->LoadDiskWriteModes();
  if (err7) return err7;
  auto [fifo, err8] = storage->LoadFIFOModeEnabled();
  if (err8) return err8;
  auto [fifoDownloads, err9] = storage->LoadFIFOModeActiveDownloadCount();
  if (err9) return err9;
  auto [fifoUploads, err10] = storage->LoadFIFOModeActiveUploadCount();
  if (err10) return err10;

  s->downloadRateLimits_ = std::move(downloads);
  s->uploadRateLimits_ = std::move(uploads);
  s->workerCount_ = workerCount;
  s->multiconnectEnabled_ = multiconnect;
  s->multiconnectEnabledIfaces_ = std::make_shared<const MulticonnectIfaces>(std::move(ifaces));
  s->diskWriteCalibrationMode_ = calibration;
  s->diskWriteModes_ = std::move(writeModes);
  s->fifoModeEnabled_ = fifo;
  s->fifoModeActiveDownloadCount_ = fifoDownloads;
  s->fifoModeActiveUploadCount_ = fifoUploads;
  return s;
}

// The map is a copy, but its limits are shared with the one held here, so SetActive on one of them
// is seen by all holders.
RateLimitMap Settings::DownloadRateLimits() const {
  std::lock_guard lk(mu_);
  return downloadRateLimits_;
}

RateLimitMap Settings::UploadRateLimits() const {
  std::lock_guard lk(mu_);
  return uploadRateLimits_;
}

// Null means that the interface has no entry. The shared pointer keeps the limit alive for the
// caller even if a setter replaces it meanwhile.
RateLimitPtr Settings::DownloadRateLimit(const std::string& ifaceID) const {
  std::lock_guard lk(mu_);
  auto it = downloadRateLimits_.find(ifaceID);
  return it == downloadRateLimits_.end() ? nullptr : it->second;
}

RateLimitPtr Settings::UploadRateLimit(const std::string& ifaceID) const {
  std::lock_guard lk(mu_);
  auto it = uploadRateLimits_.find(ifaceID);
  return it == uploadRateLimits_.end() ? nullptr : it->second;
}

// Merges rather than replaces: interfaces missing from rateLimits keep their limit in memory. The
// reference held must name one of the two maps guarded by mu_.
errors::ErrorPtr Settings::SetRateLimits(RateLimitMap& held, Direction direction,
                                         const RateLimitMap& rateLimits) {
  // Held over both the save and the memory update. Otherwise setter A could save before B but
  // update memory after it, leaving B's value stored and A's in use.
  std::lock_guard save(saveMu_);
  if (auto err = storage_->SaveRateLimits(direction, rateLimits)) return err;
  std::lock_guard lk(mu_);
  for (const auto& [id, limit] : rateLimits) held[id] = limit;
  return nullptr;
}

errors::ErrorPtr Settings::SetDownloadRateLimits(const RateLimitMap& rateLimits) {
  return SetRateLimits(downloadRateLimits_, Direction::kDownload, rateLimits);
}

errors::ErrorPtr Settings::SetUploadRateLimits(const RateLimitMap& rateLimits) {
  return SetRateLimits(uploadRateLimits_, Direction::kUpload, rateLimits);
}

errors::ErrorPtr Settings::SetRateLimit(RateLimitMap& held, Direction direction, const std::string& ifaceID,
                                        double bitsPerSec, bool enabled, bool scheduleEnabled,
                                        RateLimitSchedulePtr schedule) {
  std::lock_guard save(saveMu_);
  // The new limit starts inactive even if the one it replaces was active, so the flag has to be
  // set again on the new object.
  RateLimitPtr limit = NewRateLimit(false, bitsPerSec, enabled, scheduleEnabled, std::move(schedule));
  if (auto err = storage_->SaveRateLimits(direction, {{ifaceID, limit}})) return err;
  std::lock_guard lk(mu_);
  held[ifaceID] = std::move(limit);
  return nullptr;
}

errors::ErrorPtr Settings::SetDownloadRateLimit(const std::string& ifaceID, double bitsPerSec, bool enabled,
                                                bool scheduleEnabled, RateLimitSchedulePtr schedule) {
  return SetRateLimit(downloadRateLimits_, Direction::kDownload, ifaceID, bitsPerSec, enabled,
                      scheduleEnabled, std::move(schedule));
}

errors::ErrorPtr Settings::SetUploadRateLimit(const std::string& ifaceID, double bitsPerSec, bool enabled,
                                              bool scheduleEnabled, RateLimitSchedulePtr schedule) {
  return SetRateLimit(uploadRateLimits_, Direction::kUpload, ifaceID, bitsPerSec, enabled, scheduleEnabled,
                      std::move(schedule));
}

uint32_t Settings::WorkerCount() const {
  std::lock_guard lk(mu_);
  return workerCount_;
}

errors::ErrorPtr Settings::SetWorkerCount(uint32_t x) {
  std::lock_guard save(saveMu_);
  if (auto err = storage_->SaveWorkerCount(x)) return err;
  std::lock_guard lk(mu_);
  workerCount_ = x;
  return nullptr;
}

bool Settings::MulticonnectEnabled() const {
  std::lock_guard lk(mu_);
  return multiconnectEnabled_;
}

errors::ErrorPtr Settings::SetMulticonnectEnabled(bool multiconnectEnabled) {
  std::lock_guard save(saveMu_);
  if (auto err = storage_->SaveMulticonnectEnabled(multiconnectEnabled)) return err;
  std::lock_guard lk(mu_);
  multiconnectEnabled_ = multiconnectEnabled;
  return nullptr;
}

MulticonnectIfacesPtr Settings::MulticonnectEnabledIfaces() const {
  std::lock_guard lk(mu_);
  return multiconnectEnabledIfaces_;
}

errors::ErrorPtr Settings::SetMulticonnectEnabledIfaces(const MulticonnectIfaces& ifaces) {
  std::lock_guard save(saveMu_);
  // Reading the field without mu_ is allowed here: after creation it is written only by this
  // setter, which needs saveMu_, and that is held. The map is copied because readers may still
  // hold the current one.
  auto merged = std::make_shared<MulticonnectIfaces>(*multiconnectEnabledIfaces_);
  for (const auto& [id, on] : ifaces) (*merged)[id] = on;
  // The storage gets the whole merged map, not just the changes: with a on in memory and b off
  // coming in, both are saved.
  if (auto err = storage_->SaveMulticonnectEnabledIfaces(*merged)) return err;
  std::lock_guard lk(mu_);
  // Swaps in the new map as a whole; a reader that fetched the earlier pointer keeps an unchanged
  // snapshot.
  multiconnectEnabledIfaces_ = std::move(merged);
  return nullptr;
}

DiskWriteCalibrationMode Settings::DiskWriteCalibrationMode() const {
  std::lock_guard lk(mu_);
  return diskWriteCalibrationMode_;
}

// The parameter type needs its namespace because inside the class the bare name means the getter.
errors::ErrorPtr Settings::SetDiskWriteCalibrationMode(settings::DiskWriteCalibrationMode mode) {
  std::lock_guard save(saveMu_);
  // An unchanged mode returns success without a storage write. The comparison needs no mu_, as
  // other writers are kept out by saveMu_.
  if (mode == diskWriteCalibrationMode_) return nullptr;
  if (auto err = storage_->SaveDiskWriteCalibrationMode(mode)) return err;
  std::lock_guard lk(mu_);
  diskWriteCalibrationMode_ = mode;
  return nullptr;
}

std::map<std::string, DiskWriteMode> Settings::DiskWriteModes() const {
  std::lock_guard lk(mu_);
  return diskWriteModes_;
}

// An empty result means that no mode is held for this disk, which callers can tell from every real
// mode.
std::optional<DiskWriteMode> Settings::DiskWriteMode(const std::string& diskID) const {
  std::lock_guard lk(mu_);
  auto it = diskWriteModes_.find(diskID);
  if (it == diskWriteModes_.end()) return std::nullopt;
  return it->second;
}

errors::ErrorPtr Settings::SaveDiskWriteMode(const std::string& diskID, settings::DiskWriteMode mode) {
  std::lock_guard save(saveMu_);
  if (auto err = storage_->SaveDiskWriteMode(diskID, mode)) return err;
  std::lock_guard lk(mu_);
  diskWriteModes_[diskID] = mode;
  return nullptr;
}

bool Settings::FIFOModeEnabled() const {
  std::lock_guard lk(mu_);
  return fifoModeEnabled_;
}

errors::ErrorPtr Settings::SetFIFOModeEnabled(bool fifoModeEnabled) {
  std::lock_guard save(saveMu_);
  if (fifoModeEnabled == fifoModeEnabled_) return nullptr;
  if (auto err = storage_->SaveFIFOModeEnabled(fifoModeEnabled)) return err;
  std::lock_guard lk(mu_);
  fifoModeEnabled_ = fifoModeEnabled;
  return nullptr;
}

uint64_t Settings::FIFOModeActiveDownloadCount() const {
  std::lock_guard lk(mu_);
  return fifoModeActiveDownloadCount_;
}

errors::ErrorPtr Settings::SetFIFOModeActiveDownloadCount(uint64_t count) {
  std::lock_guard save(saveMu_);
  if (auto err = storage_->SaveFIFOModeActiveDownloadCount(count)) return err;
  std::lock_guard lk(mu_);
  fifoModeActiveDownloadCount_ = count;
  return nullptr;
}

uint64_t Settings::FIFOModeActiveUploadCount() const {
  std::lock_guard lk(mu_);
  return fifoModeActiveUploadCount_;
}

errors::ErrorPtr Settings::SetFIFOModeActiveUploadCount(uint64_t count) {
  std::lock_guard save(saveMu_);
  if (auto err = storage_->SaveFIFOModeActiveUploadCount(count)) return err;
  std::lock_guard lk(mu_);
  fifoModeActiveUploadCount_ = count;
  return nullptr;
}

// The flag test and the send share one hold of mu_, and Stop closes the channels under the same
// lock, so no send can follow a close. As the lock is held, the send must be the kind that does
// not wait for room.
void Settings::SendChange(base::Channel<bool>& ch) {
  std::lock_guard lk(mu_);
  if (stopping_) return;
  ch.TrySend(true);  // a full queue already holds a pending notice
}

void Settings::SendDownloadRateLimitChange() { SendChange(downloadRateLimitScheduleCh_); }
void Settings::SendUploadRateLimitChange() { SendChange(uploadRateLimitScheduleCh_); }

// Only the notices end here: getters and setters do not look at stopping_, so settings can still
// be read and saved afterwards.
void Settings::Stop() {
  std::lock_guard lk(mu_);
  stopping_ = true;
  downloadRateLimitScheduleCh_.Close();
  uploadRateLimitScheduleCh_.Close();
}

}  // namespace vusk::settings
