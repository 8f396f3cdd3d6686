#include "engine/downloader/file_writer.h"

namespace vusk::downloader {

fileWriter::~fileWriter() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

fileWriter::Stream::~Stream() {
  if (writer_ == nullptr) return;
  // Every queued piece names this stream, failed or not.
  std::unique_lock lk(writer_->mu_);
  waitWritten(lk, pushed_, false);
}

void fileWriter::Stream::waitWritten(std::unique_lock<std::mutex>& lk, int64_t bytes, bool orFailure) {
  writtenWait_.Wait(lk, bytes, [&] { return written_ >= bytes || (orFailure && err_); });
}

void fileWriter::Stream::Push(std::span<const char> piece) {
  if (writer_ == nullptr) {
    pushed_ += static_cast<int64_t>(piece.size());
    if (!err_) err_ = write_(piece);
    written_ = pushed_;
    return;
  }
  fileWriter& w = *writer_;
  {
    std::lock_guard lk(w.mu_);
    pushed_ += static_cast<int64_t>(piece.size());
    w.queue_.push_back({this, piece});
    if (!w.thread_.joinable()) w.thread_ = std::thread([&w] { w.run(); });
  }
  w.work_.notify_one();
}

base::FailurePtr fileWriter::Stream::WaitWritten(int64_t bytes, int64_t more) {
  if (writer_ == nullptr) return err_;
  std::unique_lock lk(writer_->mu_);
  if (written_ < bytes && !err_) waitWritten(lk, countWait::Target(bytes, more, pushed_), true);
  return err_;
}

void fileWriter::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stop_) return;
      work_.wait(lk);
      continue;
    }
    const piece p = queue_.front();
    queue_.pop_front();
    Stream& s = *p.stream;
    const bool failed = s.err_ != nullptr;
    lk.unlock();
    base::FailurePtr err = failed ? nullptr : s.write_(p.bytes);
    lk.lock();
    const bool fails = err != nullptr;
    if (err) s.err_ = std::move(err);
    s.written_ += static_cast<int64_t>(p.bytes.size());
    // A failure ends the owner's wait at once. Under the lock: once its pieces are written the
    // stream may end as soon as the lock is free.
    s.writtenWait_.Moved(s.written_, fails);
  }
}

}  // namespace vusk::downloader
