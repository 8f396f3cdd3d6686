/*
 * Counts the callers inside under one lock but runs their work outside it, each on its own thread.
 */
#include "engine/downloader/flush_stage.h"

#include <algorithm>

namespace vusk::downloader {

flushStage::flushStage(size_t cap) : cap_(std::max<size_t>(cap, 1)) {}

void flushStage::Enter(const std::function<void()>& entered, const std::function<void()>& finish) {
  {
    std::unique_lock lk(mu_);
    left_.wait(lk, [&] { return inside_ < cap_; });
    ++inside_;
  }
  // Gives the place back even if entered or finish throws.
  struct Leave {
    flushStage& stage;
    ~Leave() {
      {
        std::lock_guard lk(stage.mu_);
        --stage.inside_;
      }
      // Wakes all: Stop waits here too, and could take a lone wake-up an Enter needs.
      stage.left_.notify_all();
    }
  } leave{*this};
  if (entered) entered();
  finish();
}

void flushStage::Stop() {
  std::unique_lock lk(mu_);
  left_.wait(lk, [&] { return inside_ == 0; });
}

}  // namespace vusk::downloader
