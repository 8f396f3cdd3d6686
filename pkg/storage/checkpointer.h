#pragma once

// Copies the journal's pages back into the database file on a thread and connection of its
// own, so that the writer's commits never wait for it.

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
  // checkpoint once it holds the threshold. Never waits for one.
  void Committed(int pages);
  // Checkpoints done (each a passive one: it never holds the writer back).
  uint64_t Done() const;

 private:
  void run();

  const std::string path_;
  const logging::LoggerPtr logger_;
  const int pages_;
  DBPtr db_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool wanted_ = false;
  bool stop_ = false;
  uint64_t done_ = 0;
  std::thread thread_;
};

}  // namespace vusk::storage
