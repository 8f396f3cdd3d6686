#include "pkg/base/task_group.h"

#include <exception>
#include <utility>

namespace vusk::base {

TaskGroup::TaskGroup(size_t maxRunning, FailureSink onFailure)
    : maxRunning_(maxRunning), onFailure_(std::move(onFailure)) {}

TaskGroup::~TaskGroup() { Stop(); }

bool TaskGroup::Go(Task task) {
  std::vector<std::thread> reap;
  bool accepted = false;
  bool handed = false;
  {
    std::lock_guard lk(mu_);
    if (!closed_) {
      accepted = true;
      reap.swap(finished_);
      if (maxRunning_ > 0 && running_ >= maxRunning_) {
        queued_.push_back(std::move(task));
      } else if (idle_ > 0) {
        --idle_;
        ++running_;
        handed_.push_back(std::move(task));
        handed = true;
      } else {
        ++running_;
        auto self = threads_.emplace(threads_.end());
        *self = std::thread(&TaskGroup::run, this, self, std::move(task));
      }
    }
  }
  if (handed) work_.notify_one();
  for (auto& t : reap) t.join();
  // A refused task is destroyed here, outside the lock: its captures may call back into the group.
  task = nullptr;
  return accepted;
}

void TaskGroup::runOne(Task& task) {
  try {
    task();
    task = nullptr;
  } catch (const std::exception& e) {
    task = nullptr;
    if (onFailure_) onFailure_(e.what());
  } catch (...) {
    task = nullptr;
    if (onFailure_) onFailure_("unknown exception");
  }
}

void TaskGroup::run(std::list<std::thread>::iterator self, Task task) {
  std::unique_lock lk(mu_, std::defer_lock);
  while (true) {
    runOne(task);
    lk.lock();
    if (!closed_ && !queued_.empty()) {
      task = std::move(queued_.front());
      queued_.pop_front();
      lk.unlock();
      continue;
    }
    --running_;
    done_.notify_all();
    if (closed_) break;
    // Linger for the next Go; Close wakes the idle threads at once.
    ++idle_;
    work_.wait_for(lk, kLinger, [&] { return !handed_.empty() || closed_; });
    // A handed task is counted running and must run, even once the group is closed. Go took one
    // idle thread for each, so with none handed this thread is not one of those taken.
    if (handed_.empty()) {
      --idle_;
      break;
    }
    task = std::move(handed_.front());
    handed_.pop_front();
    lk.unlock();
  }
  // The thread object moves to the finished list; whoever comes next joins it.
  finished_.push_back(std::move(*self));
  threads_.erase(self);
  done_.notify_all();
}

void TaskGroup::Close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    dropped.swap(queued_);
  }
  done_.notify_all();
  work_.notify_all();
}

void TaskGroup::Stop() {
  Close();
  {
    std::unique_lock lk(mu_);
    done_.wait(lk, [&] { return running_ == 0 && threads_.empty(); });
  }
  joinFinished();
}

void TaskGroup::Wait() {
  {
    std::unique_lock lk(mu_);
    done_.wait(lk, [&] { return running_ == 0 && queued_.empty(); });
  }
  joinFinished();
}

void TaskGroup::joinFinished() {
  std::vector<std::thread> reap;
  {
    std::lock_guard lk(mu_);
    reap.swap(finished_);
  }
  for (auto& t : reap) t.join();
}

bool TaskGroup::Closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

size_t TaskGroup::Running() const {
  std::lock_guard lk(mu_);
  return running_;
}

size_t TaskGroup::Queued() const {
  std::lock_guard lk(mu_);
  return queued_.size();
}

}  // namespace vusk::base
