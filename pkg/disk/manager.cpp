#include "pkg/disk/manager.h"

#include <cmath>

#include "pkg/disk/speed.h"

namespace vusk::disk {

namespace {

constexpr int64_t kCodeCalibrationFailed = 0x4005a;

// System places the start-up scan leaves out ("P/**" is P and everything below it): the
// kernel's own file systems, boot partitions and read-only package images.
constexpr const char* kSkippedMountPoints[] = {"/proc/**", "/sys/**", "/dev/**", "/boot/**", "/snap/**"};

// Network file systems, whose mount point may stand in for the missing device node; the Linux
// names of the same systems follow the first eight.
constexpr const char* kNetworkTypes[] = {"afp", "cifs",  "dav",  "davfs2", "nfs",       "sftp",
                                         "smb", "sshfs", "nfs4", "smb3",   "fuse.sshfs"};

bool MatchesDoubleStar(const std::string& pattern, const std::string& path) {
  std::string_view p(pattern);
  if (!p.ends_with("/**")) return p == path;
  std::string_view dir = p.substr(0, p.size() - 3);
  return path == dir ||
         (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

bool Skipped(const std::string& mountPoint) {
  for (const char* p : kSkippedMountPoints) {
    if (MatchesDoubleStar(p, mountPoint)) return true;
  }
  return false;
}

bool IsNetworkType(const std::string& type) {
  for (const char* t : kNetworkTypes) {
    if (type == t) return true;
  }
  return false;
}

disk::DiskStatus NewStatus(std::string label) {
  disk::DiskStatus s;
  s.Label = std::move(label);
  s.RequiresWriteModeCalibration = true;
  return s;
}

double Rate(const Measurement& m) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(m.elapsed).count();
  double seconds = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  return static_cast<double>(m.bytes) / seconds;
}

struct WriteTestResult {
  double ratio = 0;
  bool direct = true;
  base::FailurePtr err;
};

// Serial against parallel writes on a test file made for the purpose and removed on every way
// out. Only a new file is used: one already at the path, which this run did not make, fails the
// test and stays as it is.
WriteTestResult RunWriteCalibrationTest(const base::Context& ctx, const std::string& path,
                                        const CalibrationSizes& sz) {
  WriteTestResult out;
  auto [file, err] = CreateDirectIOFile(path);
  if (err) {
    out.err = err;
    return out;
  }
  struct Cleanup {
    CreatedFile& f;
    ~Cleanup() {
      if (f.fd.valid()) RemoveCreatedFile(f);
    }
  } cleanup{file};

  Measurement serial = PerformSerialDiskWriteTest(ctx, path, sz.SerialSize, sz.TimeLimit);
  if (serial.err) {
    out.err = serial.err;
    return out;
  }
  if (auto rerr = RemoveCreatedFile(file)) {
    out.err = base::WrapFailure("failed to delete test file: " + rerr->Message(), rerr);
    return out;
  }
  std::tie(file, err) = CreateDirectIOFile(path);
  if (err) {
    out.err = err;
    return out;
  }
  Measurement parallel =
      PerformParallelDiskWriteTest(ctx, path, sz.ParallelChunkSize, sz.ParallelWorkers, sz.TimeLimit);
  if (parallel.err) {
    out.err = parallel.err;
    return out;
  }
  out.ratio = Rate(parallel) / Rate(serial);
  out.direct = serial.direct && parallel.direct;
  return out;
}

}  // namespace

DiskWriteMode WriteModeForRatio(double parallelOverSerial) {
  return parallelOverSerial < kSerialWriteRatio ? kDiskWriteModeSerial : kDiskWriteModeParallel;
}

Manager::Manager(const base::Context& ctx, std::shared_ptr<SettingsManager> settingsManager,
                 logging::LoggerPtr logger, std::shared_ptr<const Platform> platform, CalibrationSizes sizes)
    : settingsManager_(std::move(settingsManager)),
      logger_(std::move(logger)),
      platform_(std::move(platform)),
      sizes_(sizes) {
  std::promise<void> done;
  scanned_ = done.get_future().share();
  scan_ = std::jthread([this, ctx, done = std::move(done)]() mutable {
    if (!ctx.Done()) Scan();
    done.set_value();
  });
}

void Manager::WaitForStartupScan() const { scanned_.wait(); }

Manager::~Manager() = default;

std::pair<std::vector<Mount>, base::FailurePtr> Manager::ListPartitions() const {
  auto [mounts, err] = platform_->ListMounts();
  if (err) return {{}, base::WrapFailure("failed to list partitions: " + err->Message(), err)};
  return {std::move(mounts), nullptr};
}

std::string Manager::MountDiskID(const Mount& m, bool networkTypesOnly) const {
  uint64_t dev = 0, rdev = 0;
  // Only an absolute source names a node; "tmpfs" or "server:/export" must not be looked up
  // relative to the working directory.
  if (!m.Source.empty() && m.Source[0] == '/' && platform_->Stat(m.Source, dev, rdev)) return DiskID(rdev);
  if (!platform_->Stat(m.MountPoint, dev, rdev)) return "";
  if (networkTypesOnly && !IsNetworkType(m.Type)) return "";
  return DiskID(dev);
}

void Manager::Scan() {
  auto [mounts, err] = ListPartitions();
  if (err) {
    logger_->Warningf("failed to scan disk partition info: {}", err);
    return;
  }
  std::lock_guard lock(mu_);
  std::unique_lock write(disksLock_);
  for (const auto& m : mounts) {
    if (Skipped(m.MountPoint)) continue;
    std::string id = MountDiskID(m, true);
    if (id.empty()) continue;
    auto it = disks_.find(id);
    if (it != disks_.end()) {
      it->second.Label = m.MountPoint;
    } else {
      disks_.emplace(id, NewStatus(m.MountPoint));
    }
  }
}

void Manager::CacheDiskLocked(const std::string& diskID) {
  auto it = disks_.find(diskID);
  if (it != disks_.end() && !it->second.Label.empty() && !it->second.RequiresWriteModeCalibration) return;
  auto [mounts, err] = ListPartitions();
  if (err) logger_->Warningf("failed to list partitions to detect disk label: {}", err);
  for (const auto& m : mounts) {
    if (MountDiskID(m, false) != diskID) continue;
    if (it != disks_.end()) {
      it->second.Label = m.MountPoint;
    } else {
      disks_.emplace(diskID, NewStatus(m.MountPoint));
    }
    return;
  }
  if (it == disks_.end()) disks_.emplace(diskID, NewStatus(""));
}

void Manager::CacheDisk(const std::string& diskID) {
  std::lock_guard lock(mu_);
  std::unique_lock write(disksLock_);
  CacheDiskLocked(diskID);
}

std::map<std::string, disk::DiskStatus> Manager::DiskStatuses() const {
  std::shared_lock read(disksLock_);
  return disks_;
}

disk::DiskStatus Manager::DiskStatus(const std::string& diskID) {
  std::lock_guard lock(mu_);
  std::unique_lock write(disksLock_);
  auto it = disks_.find(diskID);
  if (it == disks_.end() || it->second.Label.empty()) CacheDiskLocked(diskID);
  return disks_.at(diskID);
}

void Manager::FlagDiskForRecalibration(const std::string& diskID) {
  std::lock_guard lock(mu_);
  std::unique_lock write(disksLock_);
  CacheDiskLocked(diskID);
  disks_.at(diskID).RequiresWriteModeCalibration = true;
}

void Manager::FlagDisksForRecalibration(const std::vector<std::string>& diskIDs) {
  std::lock_guard lock(mu_);
  std::unique_lock write(disksLock_);
  if (diskIDs.empty()) {
    for (auto& [id, status] : disks_) status.RequiresWriteModeCalibration = true;
    return;
  }
  for (const auto& id : diskIDs) {
    auto it = disks_.find(id);
    if (it != disks_.end()) it->second.RequiresWriteModeCalibration = true;
  }
}

errors::Result<DiskWriteMode> Manager::CalibrateDiskWriteMode(const base::Context& ctx,
                                                              const std::string& diskID,
                                                              const std::string& testFilePath) {
  std::lock_guard lock(mu_);
  std::string label;
  {
    std::unique_lock write(disksLock_);
    CacheDiskLocked(diskID);
    const auto& status = disks_.at(diskID);
    if (!status.RequiresWriteModeCalibration) return status.CalibratedWriteMode;
    label = status.Label;
  }
  logger_->Infof("calibrating disk {} ({})", diskID, label);

  WriteTestResult test = RunWriteCalibrationTest(ctx, testFilePath, sizes_);

  DiskWriteMode mode;
  {
    std::unique_lock write(disksLock_);
    auto& status = disks_.at(diskID);
    if (test.err) return {status.CalibratedWriteMode, errors::New(test.err, kCodeCalibrationFailed)};
    status.RequiresWriteModeCalibration = false;
    status.CalibratedWriteMode = mode = WriteModeForRatio(test.ratio);
  }
  // Where the file system refuses direct I/O the numbers went through the page cache.
  const char* how = test.direct ? "" : " (page cache: direct I/O refused by the file system)";
  if (mode == kDiskWriteModeSerial) {
    logger_->Infof("calibrated disk {} ({}): Serial Write Mode{}", diskID, label, how);
  } else {
    logger_->Infof("calibrated disk {} ({}): Parallel Write Mode{}", diskID, label, how);
  }
  return mode;
}

std::unique_ptr<Manager> NewManager(const base::Context& ctx,
                                    std::shared_ptr<SettingsManager> settingsManager,
                                    logging::LoggerPtr logger) {
  return std::make_unique<Manager>(ctx, std::move(settingsManager), std::move(logger));
}

}  // namespace vusk::disk
