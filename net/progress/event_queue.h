#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pkg/chunks/chunk.h"
#include "pkg/errors/error.h"

namespace vusk::progress {

// One read, write or rewind of a chunk.
struct FileProgress {
  std::string ItemID;
  chunks::Chunk Chunk;
  std::string ChunkID;        // the id the chunk is registered under in its queue
  int64_t ChunkProgress = 0;  // bytes of the chunk done after this event
  int64_t Progress = 0;       // bytes this event adds; negative for a rewind
};

// The progress events of one transfer. Events count only while their chunk is registered, so
// those of a chunk that ended, failed or was cancelled are dropped.
class EventQueue {
 public:
  // Works on a closed queue too.
  void RegisterChunk(const std::string& chunkID);
  // Events of the chunk already queued stay queued.
  void UnregisterChunk(const std::string& chunkID);
  // Appends the event when the queue is open and its chunk registered; ignores it otherwise.
  void Push(FileProgress event);
  // Every queued event in push order, removed; nothing on a closed queue.
  std::vector<FileProgress> PopAll();
  // Drops the queued events and takes no more; registered ids stay.
  void Close();

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::set<std::string> chunkIDs_;
  std::vector<FileProgress> queue_;
};

// One reference-counted queue per transfer id. Lock order: the manager, then a queue.
class EventQueueManager {
 public:
  // The transfer's queue with one more reference; 0x40009 "queue not found" when it has none.
  errors::Result<std::shared_ptr<EventQueue>> GetQueue(const std::string& transferID);
  // The transfer's queue with one more reference, made (open and empty) when missing.
  std::shared_ptr<EventQueue> GetOrCreateQueue(const std::string& transferID);
  // Drops one reference; the last one closes the queue and forgets it. 0x40009 "queue not
  // found" when the id has no queue.
  errors::ErrorPtr UnregisterQueue(const std::string& transferID);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<EventQueue>> queues_;
  std::map<std::string, int64_t> refcounts_;
};

std::shared_ptr<EventQueueManager> NewProgressEventQueueManager();

}  // namespace vusk::progress
