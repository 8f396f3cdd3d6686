#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/uploader/collector.h"
#include "engine/uploader/uploader.h"
#include "net/throttle/event_throttler.h"
#include "pkg/base/channel.h"
#include "pkg/chunks/chunk_set.h"

namespace vusk::uploader {

// The chunks of one file in flight: queues their jobs and collects their results on the caller's
// thread (no task per chunk). The first failure cancels the item's context; every stored chunk
// goes into the collector and the item's saved progress, saved together at most once a second.
class chunkRun {
 public:
  chunkRun(VuskUploader& engine, base::Context itemCtx, transfer::UploadPtr upload, transfer::ItemPtr item,
           CollectorPtr c, std::string entryName);
  chunkRun(const chunkRun&) = delete;
  chunkRun& operator=(const chunkRun&) = delete;
  // Cancels and waits for whatever is still queued.
  ~chunkRun();

  // Registers the chunk's progress, counts it with the tracker and queues its job.
  void queue(chunkJobParams p);
  // Records the results that have already come in, without waiting.
  void drain();
  // Waits until every queued chunk has its result, saves what is left and gives the file's
  // first failure (null when every chunk was stored).
  errors::ErrorPtr collect();
  // With holdLastSave, a file whose every chunk was stored leaves its last save to its
  // completion, which writes the same rows in its own transaction; takeHeld gives them (the
  // caller saves them itself when the completion does not come).
  // Before collect, once every chunk is queued.
  void holdLastSave() { holding_ = true; }
  lastChunks takeHeld();
  // The file's first failure so far.
  errors::ErrorPtr failure() const { return fileErr_; }
  size_t inFlight() const { return pending_.size(); }

 private:
  struct pending {
    chunkJobParams p;
    work::JobID jobID;
    work::ResultChan result;
    work::Output<httpResponse> answer;  // the storage's, left by the job
  };

  void process(std::map<int64_t, pending>::iterator it);
  void record(const chunkResult& r);
  errors::ErrorPtr save();
  // Saves what was stored since the last save, at most once a second.
  void saveThrottled();
  void cancelAll();
  // Every chunk stored so far, and the last save left to the file's completion.
  bool heldForCompletion() const { return holding_ && !fileErr_; }

  VuskUploader& engine_;
  const base::Context itemCtx_;
  const transfer::UploadPtr upload_;
  const transfer::ItemPtr item_;
  const CollectorPtr collector_;
  const std::string entryName_;
  // Indexes whose jobs have ended; unbounded, so a worker never waits on it.
  std::shared_ptr<base::Channel<int64_t>> ended_;
  std::map<int64_t, pending> pending_;
  chunks::ChunkSet toSave_;
  throttle::EventThrottler<std::string> throttler_;
  errors::ErrorPtr fileErr_;
  bool hashVerified_ = false;  // whether the storage compared the chunks' digests
  bool holding_ = false;
};

}  // namespace vusk::uploader
