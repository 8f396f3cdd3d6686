#include "engine/downloader/flush_stage.h"

#include <algorithm>
#include <utility>

namespace vusk::downloader {

flushStage::flushStage(size_t cap, size_t keep)
    : cap_(std::max<size_t>(cap, 1)), threads_(cap_, std::min(keep, cap_), kThreadLinger) {}

void flushStage::Enter(std::function<void()> finish) {
  {
    std::unique_lock lk(mu_);
    left_.wait(lk, [&] { return inside_ < cap_; });
    ++inside_;
  }
  threads_.Go([this, finish = std::move(finish)]() mutable {
    finish();
    // What the file captured is gone before its place is given back.
    finish = nullptr;
    {
      std::lock_guard lk(mu_);
      --inside_;
    }
    left_.notify_one();
  });
}

}  // namespace vusk::downloader
