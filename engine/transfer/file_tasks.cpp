#include "engine/transfer/file_tasks.h"

#include <utility>

namespace vusk::transfer {

FileTasks::~FileTasks() {
  std::unique_lock lk(mu_);
  changed_.wait(lk, [&] { return running_ == 0; });
}

void FileTasks::Go(std::function<void()> task) {
  {
    std::lock_guard lk(mu_);
    ++running_;
  }
  // Counted down once the thread is free again, so the next run's file takes this thread.
  pool_.Go(std::move(task), [this] {
    // Told under the lock: the run may go as soon as it sees the count at zero.
    std::lock_guard lk(mu_);
    --running_;
    changed_.notify_all();
  });
}

void FileTasks::Wait(const base::Context& ctx, const std::function<void()>& stopped) {
  // On the cancelling thread, which may hold locks of its own: only the flag is set there.
  auto reg = ctx.OnCancel([this] {
    std::lock_guard lk(mu_);
    ended_ = true;
    changed_.notify_all();
  });
  bool told = false;
  std::unique_lock lk(mu_);
  for (;;) {
    changed_.wait(lk, [&] { return running_ == 0 || (ended_ && !told); });
    if (running_ == 0) break;
    told = true;
    lk.unlock();
    stopped();
    lk.lock();
  }
  lk.unlock();
  reg.Release();
}

}  // namespace vusk::transfer
