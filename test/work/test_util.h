#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/work/manager.h"
#include "pkg/base/context.h"
#include "test/wait.h"

namespace vusk::work::testing {

using namespace std::chrono_literals;

// A latch the test opens to let blocked jobs return.
class Gate {
 public:
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class FakeSettings : public SettingsManager {
 public:
  uint32_t DiskWriteCalibrationMode() override {
    std::lock_guard lk(mu);
    return calibration;
  }
  std::optional<disk::DiskWriteMode> DiskWriteMode(const std::string& diskID) override {
    std::lock_guard lk(mu);
    auto it = modes.find(diskID);
    if (it == modes.end()) return std::nullopt;
    return it->second;
  }
  std::mutex mu;
  uint32_t calibration = kDiskWriteCalibrationManual;
  std::map<std::string, disk::DiskWriteMode> modes;
};

class FakeDisks : public DiskManager {
 public:
  disk::DiskStatus DiskStatus(const std::string& diskID) override {
    std::lock_guard lk(mu);
    return statuses[diskID];
  }
  std::map<std::string, disk::DiskStatus> DiskStatuses() override {
    std::lock_guard lk(mu);
    return statuses;
  }
  std::mutex mu;
  std::map<std::string, disk::DiskStatus> statuses;
};

}  // namespace vusk::work::testing
