#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pkg/base/context.h"
#include "pkg/base/oneshot.h"
#include "pkg/chunks/chunk.h"
#include "pkg/errors/error.h"

namespace vusk::work {

// The byte range a job works on; only Start is read here, for the tie-break between jobs of
// equal rank.
using Chunk = chunks::Chunk;

// A random version-4 UUID in its 36-character text form; never reused.
using JobID = std::string;

// Receives a job's id.
using JobIDCallback = std::function<void(const JobID&)>;

// Receives the id of the network interface the job's connection uses.
using SetIfaceIDCallback = std::function<void(const std::string&)>;

// A job stops its work and returns when its context ends. Its data may be empty.
using Job = std::function<errors::Result<std::any>(const base::Context&, const SetIfaceIDCallback&)>;

// The scheduling data of one job.
struct JobMetadata {
  work::JobID ID;          // set by the queue; any value given here is replaced
  std::string TransferID;  // empty for jobs of no transfer
  int32_t Priority = 0;    // higher first (priority mode)
  int32_t FIFORank = -1;   // 0-based place in the direction's FIFO queue; -1 unranked
  std::string IfaceID;     // carried unchanged
  std::string DiskID;      // empty when the job touches no disk
  std::optional<chunks::Chunk> Chunk;
};

// What a job's result channel delivers.
struct Result {
  work::JobID JobID;
  std::any Data;
  errors::ErrorPtr Error;  // the job's failure, or the one a cancellation put in its place
};

using ResultPtr = std::shared_ptr<const Result>;

// Delivers one Result, or closes without one when the job was cancelled or dropped.
using ResultChan = base::OneShot<ResultPtr>;

}  // namespace vusk::work
