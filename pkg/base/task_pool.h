#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace vusk::base {

// Runs tasks on at most maxThreads threads that the pool keeps: a thread that ends a task takes
// the next queued one or waits for one. A stream of short tasks (one per file of a package) then
// costs no thread start, stack mapping and unmapping each. Threads beyond keep that stay idle
// for linger leave, so a burst does not hold its threads for the pool's whole life.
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
  void loop(std::list<std::thread>::iterator self);
  void joinFinished();

  const size_t maxThreads_;
  const size_t keep_;
  const std::chrono::milliseconds linger_;
  mutable std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<entry> queued_;
  std::list<std::thread> threads_;
  std::vector<std::thread> finished_;  // threads that left while idle, to be joined
  size_t started_ = 0;
  size_t idle_ = 0;
  size_t busy_ = 0;
  bool ending_ = false;
};

}  // namespace vusk::base
