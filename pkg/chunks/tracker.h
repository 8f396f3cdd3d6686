#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace vusk::chunks {

// Numbers the chunks queued for one file, so the interface chooser can spread them.
class Tracker {
 public:
  void AllocateChunks(int64_t n);
  int64_t QueuedChunks() const;
  // The index the next chunk gets; the first call returns 0.
  int64_t NextIndex();

 private:
  mutable std::mutex mu_;
  int64_t queued_chunks_ = 0;
  int64_t index_ = 0;
};

inline std::unique_ptr<Tracker> NewTracker() { return std::make_unique<Tracker>(); }

}  // namespace vusk::chunks
