#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vusk::base {

// Runs tasks on at most maxThreads threads that the pool keeps until it is destroyed: a thread
// that ends a task takes the next queued one or waits for one. A stream of short tasks (one per
// file of a package) then costs no thread start, stack mapping and unmapping each.
class TaskPool {
 public:
  using Task = std::function<void()>;

  explicit TaskPool(size_t maxThreads);
  // Waits for every task, then ends and joins the threads.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Never blocks: beyond maxThreads running tasks, the task waits in order.
  void Go(Task task);
  // Blocks until no task runs or waits. Never called from a task of the pool.
  void Wait();
  // Threads started so far.
  size_t Threads() const;

 private:
  void loop();

  const size_t maxThreads_;
  mutable std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Task> queued_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  size_t busy_ = 0;
  bool ending_ = false;
};

}  // namespace vusk::base
