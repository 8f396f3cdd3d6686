#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "pkg/base/context.h"
#include "pkg/base/task_pool.h"

namespace vusk::transfer {

// The file tasks of one run, on the engine's long-lived pool: the run starts no thread of its
// own and waits for its files on its own thread. A file task settles its own result, so no
// other thread is woken only to record it.
class FileTasks {
 public:
  explicit FileTasks(base::TaskPool& pool) : pool_(pool) {}
  FileTasks(const FileTasks&) = delete;
  FileTasks& operator=(const FileTasks&) = delete;
  // Waits for the tasks still running: what they use lives beside this.
  ~FileTasks();

  // The task's captures are released before it counts as ended.
  void Go(std::function<void()> task);
  // Called once no more tasks are started: returns when every task has ended. When ctx ends
  // first, stopped runs once on this thread (the contexts of files started after the end are
  // cancelled too) and the wait goes on.
  void Wait(const base::Context& ctx, const std::function<void()>& stopped);

 private:
  base::TaskPool& pool_;
  std::mutex mu_;  // never held while calling out
  std::condition_variable changed_;
  size_t running_ = 0;
  bool ended_ = false;  // the wait's context
};

}  // namespace vusk::transfer
