#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace vusk::downloader {

// Where a file whose bytes are written and checked is finished: its flush, the move to its
// final name and the record that calls it complete run here, once the file's slot has gone to
// the next file. A flush blocks its thread while the file system commits the flushes in flight
// together, so each file in the stage keeps a thread, its own file task's (handing it to another
// thread cost a wake-up and a switch a file), and their completions meet in the store writer's
// batches (one transaction, one flush of a folder for all its files). At most cap files are in
// the stage; a file task that finds it full waits for a place, still holding its slot.
class flushStage {
 public:
  explicit flushStage(size_t cap);
  flushStage(const flushStage&) = delete;
  flushStage& operator=(const flushStage&) = delete;
  ~flushStage() { Stop(); }

  // Waits while cap files are in the stage, then runs entered and finish on this thread with
  // a place of the stage held. No context ends the wait: every file in the stage ends on its
  // own.
  void Enter(const std::function<void()>& entered, const std::function<void()>& finish);
  // Waits for the files in the stage; called after the runs have ended.
  void Stop();
  size_t Cap() const { return cap_; }

 private:
  const size_t cap_;
  std::mutex mu_;
  std::condition_variable left_;
  size_t inside_ = 0;
};

}  // namespace vusk::downloader
