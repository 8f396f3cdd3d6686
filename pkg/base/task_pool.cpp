#include "pkg/base/task_pool.h"

#include <algorithm>
#include <utility>

namespace vusk::base {

TaskPool::TaskPool(size_t maxThreads, size_t keep, std::chrono::milliseconds linger)
    : maxThreads_(std::max<size_t>(maxThreads, 1)), keep_(keep), linger_(linger) {}

TaskPool::~TaskPool() { Stop(); }

void TaskPool::Stop() {
  std::list<std::thread> threads;
  std::vector<std::shared_ptr<parked>> idle;
  {
    std::unique_lock lk(mu_);
    done_.wait(lk, [&] { return busy_ == 0 && queued_.empty(); });
    ending_ = true;
    threads.swap(threads_);
    idle.swap(idle_);
    // Under the lock: a parked thread leaves as soon as it sees ending_, and its slot with it.
    for (const auto& p : idle) p->cv.notify_one();
  }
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
  std::shared_ptr<parked> to;
  {
    std::lock_guard lk(mu_);
    finished.swap(finished_);
    entry e{.task = std::move(task), .ended = std::move(ended)};
    // A thread waits only while nothing is queued, so handing it this task keeps the order.
    if (!idle_.empty()) {
      to = std::move(idle_.back());
      idle_.pop_back();
      to->job = std::move(e);
      ++busy_;
    } else if (threads_.size() < maxThreads_) {
      threads_.emplace_front();
      threads_.front() = std::thread(&TaskPool::loop, this, threads_.begin(), std::move(e));
      ++started_;
      ++busy_;
    } else {
      queued_.push_back(std::move(e));
    }
  }
  if (to) to->cv.notify_one();
  for (auto& t : finished) t.join();
}

void TaskPool::loop(std::list<std::thread>::iterator self, entry first) {
  auto own = std::make_shared<parked>();
  entry next = std::move(first);
  std::unique_lock lk(mu_, std::defer_lock);
  for (;;) {
    next.task();
    // Released before the count drops: what the task captured is gone when Wait returns.
    next.task = nullptr;
    lk.lock();
    --busy_;
    if (next.ended) {
      next.ended();
      next.ended = nullptr;
    }
    if (!queued_.empty()) {
      next = std::move(queued_.front());
      queued_.pop_front();
      ++busy_;
      lk.unlock();
      continue;
    }
    if (busy_ == 0) done_.notify_all();
    // Parked in the same hold as the end call: a Go that it lets happen finds this thread.
    idle_.push_back(own);
    for (;;) {
      if (own->job || ending_) break;
      if (threads_.size() <= keep_) {
        own->cv.wait(lk);
      } else if (!own->cv.wait_for(lk, linger_, [&] { return own->job || ending_; }) &&
                 threads_.size() > keep_) {
        // Idle too long beyond the threads kept: Stop has not taken the list (it sets ending_
        // first), so the thread leaves it itself.
        idle_.erase(std::find(idle_.begin(), idle_.end(), own));
        finished_.push_back(std::move(*self));
        threads_.erase(self);
        return;
      }
    }
    if (!own->job) return;  // ending: Stop took idle_ and the list
    next = std::move(*own->job);
    own->job.reset();
    lk.unlock();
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
