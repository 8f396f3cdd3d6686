#include "pkg/base/task_pool.h"

#include <algorithm>
#include <utility>

namespace vusk::base {

TaskPool::TaskPool(size_t maxThreads, size_t keep, std::chrono::milliseconds linger)
    : maxThreads_(std::max<size_t>(maxThreads, 1)), keep_(keep), linger_(linger) {}

TaskPool::~TaskPool() { Stop(); }

void TaskPool::Stop() {
  std::list<std::thread> threads;
  {
    std::unique_lock lk(mu_);
    done_.wait(lk, [&] { return busy_ == 0 && queued_.empty(); });
    ending_ = true;
    threads.swap(threads_);
  }
  work_.notify_all();
  for (auto& t : threads) t.join();
  std::vector<std::thread> finished;
  {
    std::lock_guard lk(mu_);
    ending_ = false;
    finished.swap(finished_);
  }
  for (auto& t : finished) t.join();
}

void TaskPool::Go(Task task, Task ended) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lk(mu_);
    finished.swap(finished_);
    queued_.push_back(entry{.task = std::move(task), .ended = std::move(ended)});
    // Every waiting task beyond the idle threads gets a thread of its own while the bound allows.
    if (queued_.size() > idle_ && threads_.size() < maxThreads_) {
      threads_.emplace_front();
      threads_.front() = std::thread(&TaskPool::loop, this, threads_.begin());
      ++started_;
    } else {
      work_.notify_one();
    }
  }
  for (auto& t : finished) t.join();
}

void TaskPool::loop(std::list<std::thread>::iterator self) {
  std::unique_lock lk(mu_);
  auto ready = [&] { return !queued_.empty() || ending_; };
  for (;;) {
    ++idle_;
    bool woken = ready();
    while (!woken) {
      if (threads_.size() <= keep_) {
        work_.wait(lk);
      } else if (!work_.wait_for(lk, linger_, ready) && threads_.size() > keep_) {
        break;
      }
      woken = ready();
    }
    --idle_;
    if (!woken) {
      // Stop has not taken the list (it sets ending_ first): the thread leaves it itself.
      finished_.push_back(std::move(*self));
      threads_.erase(self);
      return;
    }
    if (queued_.empty()) return;
    entry next = std::move(queued_.front());
    queued_.pop_front();
    ++busy_;
    lk.unlock();
    next.task();
    // Released before the count drops: what the task captured is gone when Wait returns.
    next.task = nullptr;
    lk.lock();
    --busy_;
    if (next.ended) {
      next.ended();
      next.ended = nullptr;
    }
    if (busy_ == 0 && queued_.empty()) done_.notify_all();
  }
}

void TaskPool::Wait() {
  std::unique_lock lk(mu_);
  done_.wait(lk, [&] { return busy_ == 0 && queued_.empty(); });
}

size_t TaskPool::Threads() const {
  std::lock_guard lk(mu_);
  return started_;
}

size_t TaskPool::Live() const {
  std::lock_guard lk(mu_);
  return threads_.size();
}

}  // namespace vusk::base
