#pragma once

#include <any>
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

#include "pkg/base/context.h"
#include "pkg/work/manager.h"

namespace vusk::work::testing {

using namespace std::chrono_literals;

// Polls until pred holds or the timeout passes; answers the last value of pred.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout = 5s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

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


// Quick loops for tests: workers appear within a few milliseconds of Start.
inline ManagerTimings FastTimings() { return ManagerTimings{5ms, 2ms}; }

}  // namespace vusk::work::testing
