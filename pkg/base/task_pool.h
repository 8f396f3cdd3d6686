#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vusk::base {

// Runs tasks on at most maxThreads threads that the pool keeps: a thread that ends a task takes
// the next queued one or waits for one. A stream of short tasks (one per file of a package) then
// costs no thread start, stack mapping and unmapping each. Threads beyond keep that stay idle
// for linger leave, so a burst does not hold its threads for the pool's whole life.
// A task given while a thread waits is handed to that thread (the one that waited least), which
// alone is woken, after the lock is let go: no thread wakes for a task another took, or to wait
// for the lock.
class TaskPool {
 public:
  using Task = std::function<void()>;

  explicit TaskPool(size_t maxThreads, size_t keep = SIZE_MAX,
                    std::chrono::milliseconds linger = std::chrono::milliseconds(0));
  // Stops the pool.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Never blocks: beyond maxThreads running tasks, the task waits in order. ended, when given,
  // runs on the task's thread once the task and its captures are gone, under the pool's lock
  // (so it must not call the pool): a Go that it lets happen finds this thread free.
  void Go(Task task, Task ended = nullptr);
  // Blocks until no task runs or waits. Never called from a task of the pool.
  void Wait();
  // Waits for every task, then ends and joins the threads; a later Go starts threads again.
  // Never called from a task of the pool.
  void Stop();
  // Threads started so far.
  size_t Threads() const;
  // Threads running now, idle ones included.
  size_t Live() const;

 private:
  struct entry {
    Task task;
    Task ended;
  };
  // A waiting thread; the thread that hands it a task sets job and wakes it.
  struct parked {
    std::condition_variable cv;
    std::optional<entry> job;
  };
  void loop(std::list<std::thread>::iterator self, entry first);
  void joinFinished();

  const size_t maxThreads_;
  const size_t keep_;
  const std::chrono::milliseconds linger_;
  mutable std::mutex mu_;
  std::condition_variable done_;
  std::deque<entry> queued_;
  std::list<std::thread> threads_;
  std::vector<std::thread> finished_;  // threads that left while idle, to be joined
  size_t started_ = 0;
  std::vector<std::shared_ptr<parked>> idle_;  // the one that waited least last
  size_t busy_ = 0;                            // tasks handed to a thread and not yet ended
  bool ending_ = false;
};

}  // namespace vusk::base
