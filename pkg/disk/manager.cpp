#include "pkg/disk/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>

#include "pkg/disk/speed.h"
#include "pkg/errors/error.h"

namespace vusk::disk {

namespace {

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
  const double seconds = std::chrono::duration<double>(m.elapsed).count();
  return static_cast<double>(m.bytes) / seconds;
}

struct WriteTestResult {
  double ratio = 0;
  bool direct = true;
  base::FailurePtr err;
};

// Serial against parallel writes on a test file made for the purpose and removed on every way
// out. A regular file left at the path by an earlier run that was killed is removed first;
// anything else there (a link, a folder) is never followed or removed, and the exclusive
// create then fails the test.
WriteTestResult RunWriteCalibrationTest(const base::Context& ctx, const std::string& path,
                                        const CalibrationSizes& sz) {
  WriteTestResult out;
  struct stat left {};
  if (::lstat(path.c_str(), &left) == 0 && S_ISREG(left.st_mode)) ::unlink(path.c_str());
  auto [file, err] = CreateDirectIOFile(path);
  if (err) {
    out.err = err;
    return out;
  }
  struct Cleanup {
    CreatedFile& f;
    ~Cleanup() {
      if (f.fd.valid())
        errors::Ignore(RemoveCreatedFile(f), "the measurement's own failure is the one reported");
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
  auto again = CreateDirectIOFile(path);
  if (again.err) {
    out.err = again.err;
    return out;
  }
  file = std::move(again.value);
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

class MountStats {
 public:
  struct Answer {
    bool ok = false;
    uint64_t dev = 0;
    uint64_t rdev = 0;
  };

  explicit MountStats(std::shared_ptr<const Platform> platform) : platform_(std::move(platform)) {}
  ~MountStats() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();  // none is added once stopping_ is set
  }
  MountStats(const MountStats&) = delete;
  MountStats& operator=(const MountStats&) = delete;

  // The status of each path, or not ok for one that did not answer within the bound. A path
  // whose earlier call has not returned yet is not asked again.
  std::vector<Answer> StatAll(const std::vector<std::string>& paths, base::Duration bound) {
    std::vector<std::shared_ptr<Call>> calls;
    std::unique_lock lk(mu_);
    for (const auto& p : paths) {
      auto& pending = inFlight_[p];
      if (!pending) {
        pending = std::make_shared<Call>();
        pending->path = p;
        queue_.push_back(pending);
      }
      calls.push_back(pending);
    }
    addThreadLocked();
    work_.notify_all();
    done_.wait_for(lk, bound, [&] {
      return std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c->answered; });
    });
    std::vector<Answer> out;
    out.reserve(calls.size());
    for (const auto& c : calls) out.push_back(c->answered ? c->answer : Answer{});
    return out;
  }

 private:
  // Threads beyond those held by calls that never returned.
  static constexpr size_t kMaxThreads = 16;
  struct Call {
    std::string path;
    Answer answer;
    bool answered = false;
  };

  // A thread more when work waits and none is free, so a call that hangs holds only its own.
  void addThreadLocked() {
    if (stopping_ || queue_.empty() || threads_.size() > busy_ || threads_.size() >= kMaxThreads) return;
    threads_.emplace_back([this] { serve(); });
  }

  void serve() {
    std::unique_lock lk(mu_);
    for (;;) {
      work_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      std::shared_ptr<Call> call = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      addThreadLocked();
      lk.unlock();
      Answer a;
      a.ok = platform_->Stat(call->path, a.dev, a.rdev);
      lk.lock();
      --busy_;
      call->answer = a;
      call->answered = true;
      inFlight_.erase(call->path);
      done_.notify_all();
    }
  }

  std::shared_ptr<const Platform> platform_;
  std::mutex mu_;
  std::condition_variable work_;  // a call to make, or the end
  std::condition_variable done_;  // an answer for a waiting caller
  std::deque<std::shared_ptr<Call>> queue_;
  std::map<std::string, std::shared_ptr<Call>> inFlight_;  // queued or being made
  std::vector<std::thread> threads_;
  size_t busy_ = 0;
  bool stopping_ = false;
};

DiskWriteMode WriteModeForRatio(double parallelOverSerial) {
  return parallelOverSerial < kSerialWriteRatio ? kDiskWriteModeSerial : kDiskWriteModeParallel;
}

Manager::Manager(const base::Context& ctx, std::shared_ptr<SettingsManager> settingsManager,
                 logging::LoggerPtr logger, std::shared_ptr<const Platform> platform, CalibrationSizes sizes,
                 base::Duration statBound)
    : settingsManager_(std::move(settingsManager)),
      logger_(std::move(logger)),
      platform_(std::move(platform)),
      sizes_(sizes),
      statBound_(statBound),
      stats_(std::make_unique<MountStats>(platform_)) {
  std::promise<void> done;
  scanned_ = done.get_future().share();
  scan_ = std::jthread([this, ctx, done = std::move(done)]() mutable {
    if (!ctx.Done()) Scan();
    done.set_value();
  });
}

void Manager::WaitForStartupScan() const { scanned_.wait(); }

// The scan first, which may be waiting for the status calls.
Manager::~Manager() {
  if (scan_.joinable()) scan_.join();
}

// A mount's id is the device number of its mount point, the same number a path on it gives;
// a device node's own number differs from it on file systems that hand out their own (btrfs).
base::Result<std::vector<Manager::ListedMount>> Manager::ListPartitions() const {
  auto [mounts, err] = platform_->ListMounts();
  if (err) return {{}, base::WrapFailure("failed to list partitions: " + err->Message(), err)};
  // Every path at once, with one bound for all: a mount that does not answer is left unknown.
  // Only an absolute source names a node; "tmpfs" or "server:/export" must not be looked up
  // relative to the working directory.
  std::vector<std::string> paths;
  std::vector<size_t> sourceAt(mounts.size(), 0);  // 0: none
  for (size_t i = 0; i < mounts.size(); ++i) {
    paths.push_back(mounts[i].MountPoint);
    const std::string& source = mounts[i].Source;
    if (!source.empty() && source[0] == '/') {
      paths.push_back(source);
      sourceAt[i] = paths.size() - 1;
    }
  }
  const std::vector<MountStats::Answer> answers = stats_->StatAll(paths, statBound_);
  std::vector<ListedMount> out;
  out.reserve(mounts.size());
  size_t at = 0;
  for (size_t i = 0; i < mounts.size(); ++i) {
    ListedMount l;
    if (answers[at].ok) l.id = DiskID(answers[at].dev);
    l.fromNode = sourceAt[i] != 0 && answers[sourceAt[i]].ok;
    at += sourceAt[i] != 0 ? 2 : 1;
    l.mount = std::move(mounts[i]);
    out.push_back(std::move(l));
  }
  return {std::move(out), nullptr};
}

void Manager::Scan() {
  const uint64_t version = platform_->MountsVersion();
  auto [mounts, err] = ListPartitions();
  if (err) {
    logger_->Warningf("failed to scan disk partition info: {}", err);
    return;
  }
  std::lock_guard lock(mu_);
  std::unique_lock write(disksLock_);
  for (const auto& m : mounts) {
    if (Skipped(m.mount.MountPoint) || m.id.empty()) continue;
    // Without a device node only network volumes are disks of their own.
    if (!m.fromNode && !IsNetworkType(m.mount.Type)) continue;
    auto it = disks_.find(m.id);
    if (it != disks_.end()) {
      it->second.Label = m.mount.MountPoint;
    } else {
      disks_.emplace(m.id, NewStatus(m.mount.MountPoint));
    }
  }
  mounts_ = std::move(mounts);
  mountsVersion_ = version;
}

void Manager::RefreshMountsFor(const std::string& diskID) {
  // The table is listed again only after it changed: status requests come once per dispatch.
  const uint64_t version = platform_->MountsVersion();
  {
    std::lock_guard lock(mu_);
    std::shared_lock read(disksLock_);
    auto it = disks_.find(diskID);
    if (it != disks_.end() && !it->second.Label.empty() && !it->second.RequiresWriteModeCalibration) return;
    if (mountsVersion_ == version) return;
  }
  auto [mounts, err] = ListPartitions();
  std::lock_guard lock(mu_);
  if (err) {
    logger_->Warningf("failed to list partitions to detect disk label: {}", err);
    mounts_.clear();
    mountsVersion_.reset();
  } else {
    mounts_ = std::move(mounts);
    mountsVersion_ = version;
  }
}

void Manager::CacheDiskLocked(const std::string& diskID) {
  auto it = disks_.find(diskID);
  if (it != disks_.end() && !it->second.Label.empty() && !it->second.RequiresWriteModeCalibration) return;
  for (const auto& m : mounts_) {
    if (m.id != diskID) continue;
    if (it != disks_.end()) {
      it->second.Label = m.mount.MountPoint;
    } else {
      disks_.emplace(diskID, NewStatus(m.mount.MountPoint));
    }
    return;
  }
  if (it == disks_.end()) disks_.emplace(diskID, NewStatus(""));
}

void Manager::CacheDisk(const std::string& diskID) {
  RefreshMountsFor(diskID);
  std::lock_guard lock(mu_);
  std::unique_lock write(disksLock_);
  CacheDiskLocked(diskID);
}

std::map<std::string, disk::DiskStatus> Manager::DiskStatuses() const {
  std::shared_lock read(disksLock_);
  return disks_;
}

disk::DiskStatus Manager::DiskStatus(const std::string& diskID) {
  RefreshMountsFor(diskID);
  std::lock_guard lock(mu_);
  std::unique_lock write(disksLock_);
  auto it = disks_.find(diskID);
  if (it == disks_.end() || it->second.Label.empty()) CacheDiskLocked(diskID);
  return disks_.at(diskID);
}

void Manager::FlagDiskForRecalibration(const std::string& diskID) {
  RefreshMountsFor(diskID);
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
  RefreshMountsFor(diskID);
  std::lock_guard lock(mu_);
  std::string label;
  {
    std::unique_lock write(disksLock_);
    CacheDiskLocked(diskID);
    const auto& status = disks_.at(diskID);
    if (!status.RequiresWriteModeCalibration) return status.CalibratedWriteMode;
    label = status.Label;
  }
  logger_->Infof("calibrating disk write mode for {} ({})", diskID, label);

  WriteTestResult test = RunWriteCalibrationTest(ctx, testFilePath, sizes_);

  DiskWriteMode mode;
  {
    std::unique_lock write(disksLock_);
    auto& status = disks_.at(diskID);
    if (test.err) return {status.CalibratedWriteMode, errors::New(test.err, errors::kCodeCalibrationFailed)};
    status.RequiresWriteModeCalibration = false;
    status.CalibratedWriteMode = mode = WriteModeForRatio(test.ratio);
  }
  // Where the file system refuses direct I/O the numbers went through the page cache.
  if (!test.direct) {
    logger_->Infof(
        "calibration of disk {} ({}) wrote through the page cache: direct I/O refused by the file system",
        diskID, label);
  }
  if (mode == kDiskWriteModeSerial) {
    logger_->Infof("calibrated disk {} ({}): Serial Write Mode", diskID, label);
  } else {
    logger_->Infof("calibrated disk {} ({}): Parallel Write Mode", diskID, label);
  }
  return mode;
}

std::unique_ptr<Manager> NewManager(const base::Context& ctx,
                                    std::shared_ptr<SettingsManager> settingsManager,
                                    logging::LoggerPtr logger) {
  return std::make_unique<Manager>(ctx, std::move(settingsManager), std::move(logger));
}

}  // namespace vusk::disk
