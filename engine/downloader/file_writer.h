#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "pkg/base/count_wait.h"
#include "pkg/base/failure.h"

namespace vusk::downloader {

using base::countWait;

// The writes of one file's chunk jobs, made on one thread of the file's own. Buffered writes
// into one file take turns on its kernel lock, and the jobs waiting for it spin on the
// processor; from one thread the copies into the page cache run back to back, and the jobs go on
// receiving meanwhile.
class fileWriter {
 public:
  using WriteFunc = std::function<base::FailurePtr(std::span<const char>)>;

  // One job's writes, made in the order they are handed over. A piece handed over must stay
  // untouched until WaitWritten covers it; a stream that ends first waits for its pieces.
  class Stream {
   public:
    // writer null: each piece is written at once, on the caller's thread.
    Stream(fileWriter* writer, WriteFunc write) : writer_(writer), write_(std::move(write)) {}
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Queues piece after the stream's earlier pieces. After a failure pieces are dropped.
    void Push(std::span<const char> piece);
    // Waits until the first bytes bytes handed over are written, or a write failed: the failure.
    // If it has to wait, it waits for up to more bytes beyond those (as far as they are handed
    // over), so that a job that keeps the writer busy is woken once per few pieces.
    base::FailurePtr WaitWritten(int64_t bytes, int64_t more = 0);
    // Waits for every piece: the first failure.
    base::FailurePtr Finish() { return WaitWritten(pushed_); }

   private:
    friend class fileWriter;
    fileWriter* writer_;
    WriteFunc write_;
    // Guarded by the writer's lock once a writer runs.
    int64_t pushed_ = 0;
    int64_t written_ = 0;  // bytes written or dropped
    base::FailurePtr err_;
    countWait writtenWait_;  // only the owner waits on it

    // Under the writer's lock; orFailure: also ends at a failure.
    void waitWritten(std::unique_lock<std::mutex>& lk, int64_t bytes, bool orFailure);
  };

  fileWriter() = default;
  ~fileWriter();
  fileWriter(const fileWriter&) = delete;
  fileWriter& operator=(const fileWriter&) = delete;

 private:
  void run();

  struct piece {
    Stream* stream;
    std::span<const char> bytes;
  };
  std::mutex mu_;
  std::condition_variable work_;
  std::deque<piece> queue_;
  bool stop_ = false;
  std::thread thread_;  // started by the first piece
};

}  // namespace vusk::downloader
