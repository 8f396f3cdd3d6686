#include "pkg/base/task_pool.h"

#include <algorithm>
#include <utility>

namespace vusk::base {

TaskPool::TaskPool(size_t maxThreads) : maxThreads_(std::max<size_t>(maxThreads, 1)) {}

TaskPool::~TaskPool() {
  Wait();
  {
    std::lock_guard lk(mu_);
    ending_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::Go(Task task) {
  std::lock_guard lk(mu_);
  queued_.push_back(std::move(task));
  // Every waiting task beyond the idle threads gets a thread of its own while the bound allows.
  if (queued_.size() > idle_ && threads_.size() < maxThreads_) {
    threads_.emplace_back(&TaskPool::loop, this);
  } else {
    work_.notify_one();
  }
}

void TaskPool::loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_;
    work_.wait(lk, [&] { return !queued_.empty() || ending_; });
    --idle_;
    if (queued_.empty()) return;
    Task task = std::move(queued_.front());
    queued_.pop_front();
    ++busy_;
    lk.unlock();
    task();
    // Released before the count drops: what the task captured is gone when Wait returns.
    task = nullptr;
    lk.lock();
    --busy_;
    if (busy_ == 0 && queued_.empty()) done_.notify_all();
  }
}

void TaskPool::Wait() {
  std::unique_lock lk(mu_);
  done_.wait(lk, [&] { return busy_ == 0 && queued_.empty(); });
}

size_t TaskPool::Threads() const {
  std::lock_guard lk(mu_);
  return threads_.size();
}

}  // namespace vusk::base
