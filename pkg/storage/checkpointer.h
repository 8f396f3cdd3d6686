#pragma once

// Copies the journal's pages back into the database file on a thread and connection of its
// own, so that the writer's commits do not wait for it (but for the rare restart below).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "pkg/logging/logger.h"
#include "pkg/storage/sqlite.h"

namespace vusk::storage {

class Checkpointer {
 public:
  // The engine's own threshold for its automatic checkpoint, kept.
  static constexpr int kDefaultPages = DB::kEngineCheckpointPages;

  // Opens its connection to the file at the first checkpoint; the thread starts here.
  Checkpointer(const std::string& path, logging::LoggerPtr logger, int pages = kDefaultPages);
  // Ends the thread once a checkpoint under way returns, and closes the connection.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Called by the writer after each commit with the journal's length in pages: asks for a
  // checkpoint once it holds the threshold, without waiting for it. True when the writer should
  // copy the rest back itself, so that the journal starts over: then a copy under way here is
  // waited for first (at most kCopyWait).
  bool Committed(int pages);
  // Checkpoints done here (each a passive one).
  uint64_t Done() const;

 private:
  void run();
  // A journal this long is copied back by the writer itself: one copied beside it never
  // catches up with commits that keep coming, and only a whole copy lets it start over.
  int restartPages() const { return 4 * pages_; }

  const std::string path_;
  const logging::LoggerPtr logger_;
  const int pages_;
  DBPtr db_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;  // a copy here ended
  static constexpr std::chrono::milliseconds kCopyWait{5000};
  bool wanted_ = false;
  bool copying_ = false;  // a copy here is under way: it holds the lock a restart needs
  bool stop_ = false;
  uint64_t done_ = 0;
  // The writer's own, read and written by its commits alone.
  int last_ = 0;          // the journal's length at the last commit
  int asked_ = 0;         // ... when a copy here was last asked for
  int restartAsked_ = 0;  // ... when the writer was last asked to copy the rest back
  std::thread thread_;
};

}  // namespace vusk::storage
