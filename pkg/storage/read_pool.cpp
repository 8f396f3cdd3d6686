#include "pkg/storage/read_pool.h"

#include <fmt/format.h>

#include <string_view>

#include "pkg/errors/codes.h"

namespace vusk::storage {

namespace {

// Read-only, with a page cache of its own: a shared cache would put the reader behind the
// writer's table locks, which is what the pool is for not to do.
constexpr const char* kReaderParams = "mode=ro&cache=private";

errors::ErrorPtr ReadFailure(const char* text_before, const FailurePtr& cause) {
  return errors::New(base::WrapFailure(fmt::format("{}{}", text_before, base::Message(cause)), cause),
                     errors::kCodeTransaction);
}

}  // namespace

ReadPool::ReadPool(const std::string& path, size_t size) : size_(size == 0 ? 1 : size) {
  for (size_t i = 0; i < size_; ++i) {
    free_.push_back(Conn{DB::Open(path, OpenOptions{kReaderParams, 0}).value, false});
  }
}

ReadPool::~ReadPool() {
  std::unique_lock lk(mu_);
  closing_ = true;
  // Every read has given its connection back before the pool goes.
  freed_.wait(lk, [this] { return free_.size() == size_; });
  for (Conn& c : free_) {
    if (c.db) errors::Ignore(c.db->Close(), "a reader has nothing to keep");
  }
}

size_t ReadPool::Waiting() const {
  std::lock_guard lk(mu_);
  return waiting_;
}

ReadPool::Conn ReadPool::take() {
  std::unique_lock lk(mu_);
  ++waiting_;
  freed_.wait(lk, [this] { return !free_.empty(); });
  --waiting_;
  Conn c = std::move(free_.back());
  free_.pop_back();
  return c;
}

void ReadPool::give(Conn conn) {
  bool readers;
  {
    std::lock_guard lk(mu_);
    free_.push_back(std::move(conn));
    readers = waiting_ > 0 && !closing_;
  }
  // One connection came free: one waiting read takes it. Only the pool's end waits for them all.
  if (readers) {
    freed_.notify_one();
  } else {
    freed_.notify_all();
  }
}

errors::ErrorPtr ReadPool::Read(const base::Context& ctx, const Work& work) {
  Conn conn = take();
  struct GiveBack {
    ReadPool* pool;
    Conn* conn;
    ~GiveBack() { pool->give(std::move(*conn)); }
  } giveBack{this, &conn};
  if (!conn.db) return errors::New("no database reader", errors::kCodeTransaction);
  if (!conn.configured) {
    const std::string cache = fmt::format("PRAGMA cache_size=-{};", kCacheKiB);
    for (std::string_view pragma : {std::string_view("PRAGMA temp_store=MEMORY;"), std::string_view(cache)}) {
      if (auto r = conn.db->Exec(pragma); r.err)
        return ReadFailure("failed to open a database reader: ", r.err);
    }
    conn.configured = true;
  }
  auto [tx, begin_err] = conn.db->BeginTx(ctx, true);
  if (begin_err) return ReadFailure("failed to start db read: ", begin_err);
  WorkResult w = work(*tx);
  if (w.err) {
    if (w.rollback) w.rollback();
    errors::Ignore(tx->Rollback(), "a read has nothing to undo");
    return std::move(w.err);
  }
  // The commit only ends the read.
  if (auto f = tx->Commit()) {
    if (w.rollback) w.rollback();
    return ReadFailure("failed to end db read: ", f);
  }
  return nullptr;
}

bool CanHaveReaders(const DB& db) {
  const std::string& path = db.Path();
  return !path.empty() && path != ":memory:" && db.URI().find("mode=memory") == std::string::npos;
}

errors::ErrorPtr Manager::Read(const Work& work) {
  if (!readers_) return AsyncJob(work);
  base::Context ctx;
  {
    std::lock_guard lk(mu_);
    if (!ctx_) return errors::New("db manager is not running", errors::kCodeManagerState);
    ctx = *ctx_;
  }
  return readers_->Read(ctx, work);
}

}  // namespace vusk::storage
