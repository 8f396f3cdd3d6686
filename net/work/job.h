#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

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

// A job stops its work and returns when its context ends; it answers its failure alone (null is
// success). A job with a value hands it back through an Output.
using Job = std::function<errors::ErrorPtr(const base::Context&, const SetIfaceIDCallback&)>;

// A job that answers a value beside its failure; Output::Of makes it a Job.
template <class T>
using ValueJob = std::function<errors::Result<T>(const base::Context&, const SetIfaceIDCallback&)>;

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
  errors::ErrorPtr Error;  // the job's failure, or the one a cancellation put in its place
};

using ResultPtr = std::shared_ptr<const Result>;

// Delivers one Result, or closes without one when the job was cancelled or dropped.
using ResultChan = base::OneShot<ResultPtr>;

// Where a job leaves its value: the job writes it before its Result is delivered, so it is read
// once the Result has arrived, and not before. Shared by the job and its waiter (copies are the
// same place): a cancelled job may still be ending after its waiter has gone.
template <class T>
class Output {
 public:
  // The job as a Job that leaves its value here, its failure or not.
  Job Of(ValueJob<T> job) const {
    return
        [slot = slot_, job = std::move(job)](const base::Context& ctx, const SetIfaceIDCallback& setIfaceID) {
          auto [value, err] = job(ctx, setIfaceID);
          *slot = std::move(value);
          return err;
        };
  }
  // The value, once the job's Result has arrived; none when the job did not run.
  std::optional<T> Take() const { return std::exchange(*slot_, std::nullopt); }

 private:
  std::shared_ptr<std::optional<T>> slot_ = std::make_shared<std::optional<T>>();
};

}  // namespace vusk::work
