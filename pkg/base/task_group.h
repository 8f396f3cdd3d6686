#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace vusk::base {

// Tasks with one owner. Go runs each task on a thread of the group; a bounded group runs at most
// maxRunning at once and queues the rest in order, so Go never blocks. Close refuses new tasks
// and drops the queued ones (destroying them releases what they hold); Stop also waits for the
// running ones and joins every thread. An exception that escapes a task is handed to the failure
// sink and ends only that task. A thread that ends a task with none queued waits kLinger for the
// next Go before it exits, so a stream of short tasks does not start a thread for each.
class TaskGroup {
 public:
  using Task = std::function<void()>;
  using FailureSink = std::function<void(std::string_view what)>;
  static constexpr std::chrono::milliseconds kLinger{1500};

  // maxRunning 0: no bound.
  explicit TaskGroup(size_t maxRunning = 0, FailureSink onFailure = nullptr);
  // Stops the group.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // False once the group is closed: the task is destroyed without running.
  [[nodiscard]] bool Go(Task task);
  // Refuses new tasks and drops the queued ones; returns at once.
  void Close();
  // Close, then wait for the running tasks and join every thread (idle ones leave at once).
  // Never called from one of the group's own tasks.
  void Stop();
  // Blocks until no task runs or waits (new ones may come after); idle threads do not count.
  void Wait();

  bool Closed() const;
  size_t Running() const;
  size_t Queued() const;

 private:
  void run(std::list<std::thread>::iterator self, Task task);
  void runOne(Task& task);
  void joinFinished();

  const size_t maxRunning_;
  const FailureSink onFailure_;
  mutable std::mutex mu_;
  std::condition_variable done_;  // a task ended or a thread exited
  std::condition_variable work_;  // a task was handed to an idle thread, or the group closed
  std::deque<Task> queued_;
  std::deque<Task> handed_;  // accepted and counted running, for the idle threads to take
  std::list<std::thread> threads_;
  std::vector<std::thread> finished_;
  size_t running_ = 0;
  size_t idle_ = 0;  // idle threads no handed task is meant for
  bool closed_ = false;
};

}  // namespace vusk::base
