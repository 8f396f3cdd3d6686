#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "pkg/base/task_pool.h"

namespace vusk::downloader {

// Where a file whose bytes are written and checked is finished: its flush, the move to its
// final name and the record that calls it complete run here, so the file's task and its slot go
// to the next file at once. A flush blocks its thread while the file system commits the flushes
// in flight together, so each file in the stage has a thread of its own, and their completions
// meet in the store writer's batches (one transaction, one flush of a folder for all its files).
// At most cap files are in the stage; a file task that finds it full waits for a place.
class flushStage {
 public:
  static constexpr std::chrono::milliseconds kThreadLinger{1500};

  explicit flushStage(size_t cap, size_t keep);
  flushStage(const flushStage&) = delete;
  flushStage& operator=(const flushStage&) = delete;
  ~flushStage() { Stop(); }

  // Waits while cap files are in the stage, then runs finish on a thread of the stage. No
  // context ends the wait: every file in the stage ends on its own.
  void Enter(std::function<void()> finish);
  // Waits for the files in the stage and joins the threads; called after the runs have ended.
  void Stop() { threads_.Stop(); }
  size_t Cap() const { return cap_; }

 private:
  const size_t cap_;
  std::mutex mu_;
  std::condition_variable left_;
  size_t inside_ = 0;
  base::TaskPool threads_;
};

}  // namespace vusk::downloader
