#include "pkg/storage/checkpointer.h"

#include <algorithm>
#include <utility>

#include "pkg/errors/error.h"

namespace vusk::storage {

Checkpointer::Checkpointer(const std::string& path, logging::LoggerPtr logger, int pages)
    : path_(path), logger_(std::move(logger)), pages_(pages), thread_([this] { run(); }) {}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  idle_.notify_all();
  thread_.join();
  if (db_) errors::Ignore(db_->Close(), "a checkpoint's connection has nothing to keep");
}

bool Checkpointer::Committed(int pages) {
  // Only the writer's commits call here, one at a time.
  if (pages < last_) asked_ = restartAsked_ = 0;  // the journal started over
  last_ = pages;
  if (pages >= restartPages()) {
    // A copy here holds the checkpoint lock, and a restart run meanwhile waits a moment for it
    // and gives up: under load that was nearly every one, and the journal grew on. So the writer
    // waits for a copy under way to end (its commits would only outrun it), a copy asked for
    // and not begun is not made, and the restart comes then. Refused while a reader is under
    // way: asked again a little later.
    if (pages < restartAsked_ + std::max(1, pages_ / 4)) return false;
    restartAsked_ = pages;
    std::unique_lock lk(mu_);
    if (!idle_.wait_for(lk, kCopyWait, [this] { return !copying_ || stop_; })) return false;
    wanted_ = false;
    return true;
  }
  if (pages < asked_ + pages_) return false;
  {
    std::lock_guard lk(mu_);
    if (wanted_) return false;
    wanted_ = true;
  }
  asked_ = pages;
  cv_.notify_one();
  return false;
}

uint64_t Checkpointer::Done() const {
  std::lock_guard lk(mu_);
  return done_;
}

void Checkpointer::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [this] { return wanted_ || stop_; });
    if (stop_) return;
    wanted_ = false;
    copying_ = true;
    lk.unlock();
    if (!db_) {
      // Private: a cache shared with the writer would put the checkpoint behind its table locks.
      db_ = DB::Open(path_, OpenOptions{"cache=private", 0}).value;
      // The same flushes as the engine's own checkpoint on the writer: the journal before the
      // copy, the file after it.
      if (db_) {
        if (auto r = db_->Exec("PRAGMA main.synchronous=FULL;"); r.err && logger_)
          logger_->Warningf("database checkpoint: {}", r.err);
      }
    }
    if (db_) {
      // Passive: copies what no reader still needs and takes no lock the writer waits for.
      if (auto r = db_->Exec("PRAGMA main.wal_checkpoint(PASSIVE);"); r.err && logger_)
        logger_->Warningf("database checkpoint: {}", r.err);
    }
    lk.lock();
    copying_ = false;
    ++done_;
    idle_.notify_all();
  }
}

}  // namespace vusk::storage
