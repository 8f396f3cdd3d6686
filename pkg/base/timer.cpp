#include "pkg/base/timer.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace vusk::base {
namespace {

// One thread for every timer of the process, so that deadlines and tickers cost no thread each.
class TimerService {
 public:
  using Key = std::pair<Clock::time_point, uint64_t>;
  using Queue = std::map<Key, std::function<void()>>;

  static TimerService& Get() {
    // Never destroyed: timers may be stopped from static destructors. Its thread is not: the
    // owner below, made just after it, ends and joins it when the process exits.
    static TimerService* service = new TimerService();
    static const ThreadOwner owner{service};
    return *service;
  }

  // After the exit has begun, a callback added is never run. The entry is made before the lock
  // and a removed one is freed after it: every request's deadline comes and goes here.
  uint64_t Add(Clock::time_point at, std::function<void()> fn) {
    const uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed) + 1;
    Queue one;
    one.emplace(Key{at, id}, std::move(fn));
    auto node = one.extract(one.begin());
    {
      shard& sh = shardOf(id);
      std::lock_guard lk(sh.mu);
      sh.queue.insert(std::move(node));
    }
    // The thread sleeps until the earliest entry: only a new earliest one changes that. Most
    // entries are time-outs far beyond the ones already waiting. While it looks for the earliest
    // one, wake_at_ is the end of time, so that an entry added meanwhile wakes it too.
    if (at < Clock::time_point(Clock::duration(wake_at_.load()))) {
      std::lock_guard lk(mu_);
      kicked_ = true;
      cv_.notify_one();
    }
    return id;
  }

  bool Remove(Clock::time_point at, uint64_t id) {
    Queue::node_type gone;
    {
      shard& sh = shardOf(id);
      std::lock_guard lk(sh.mu);
      if (auto it = sh.queue.find(Key{at, id}); it != sh.queue.end()) {
        gone = sh.queue.extract(it);
        return true;
      }
    }
    // Wait for a running callback so that the caller may free what it uses. The thread marks
    // it running before the entry leaves its shard's lock.
    std::unique_lock lk(mu_);
    if (running_id_ == id && std::this_thread::get_id() != thread_id_) {
      done_cv_.wait(lk, [&] { return running_id_ != id; });
    }
    return false;
  }

 private:
  // The entries are spread over a few queues by id, each with its own lock: the threads that
  // add and stop their deadlines side by side queued on one lock.
  struct shard {
    std::mutex mu;
    Queue queue;
  };
  static constexpr size_t kShards = 8;

  shard& shardOf(uint64_t id) { return shards_[id % kShards]; }

  struct ThreadOwner {
    TimerService* service;
    ~ThreadOwner() { service->Join(); }
  };

  TimerService() : thread_([this] { Run(); }) { thread_id_ = thread_.get_id(); }

  // Ends the thread once a callback under way returns, and joins it. A callback that ends the
  // process, or a forked child (which has no such thread), leaves it to the process.
  void Join() {
    if (::getpid() != pid_) return;  // before the lock, which the fork may have copied held
    {
      std::lock_guard lk(mu_);
      ending_ = true;
      cv_.notify_one();
    }
    if (std::this_thread::get_id() != thread_id_) thread_.join();
  }

  // Runs the earliest entry if it is due, marked running; else gives the earliest time (the end
  // of time when there is none).
  std::optional<Clock::time_point> runDue() {
    Clock::time_point earliest = Clock::time_point::max();
    shard* first = nullptr;
    for (auto& sh : shards_) {
      std::lock_guard lk(sh.mu);
      if (!sh.queue.empty() && sh.queue.begin()->first.first < earliest) {
        earliest = sh.queue.begin()->first.first;
        first = &sh;
      }
    }
    if (first == nullptr || Clock::now() < earliest) return earliest;
    Queue::node_type entry;
    {
      std::lock_guard lk(first->mu);
      // Removed or overtaken since: look again.
      if (first->queue.empty() || first->queue.begin()->first.first > earliest) return std::nullopt;
      std::lock_guard run(mu_);
      if (ending_) return std::nullopt;  // no callback starts once the exit has begun
      entry = first->queue.extract(first->queue.begin());
      running_id_ = entry.key().second;
    }
    entry.mapped()();
    entry = {};
    std::lock_guard lk(mu_);
    running_id_ = 0;
    done_cv_.notify_all();
    return std::nullopt;
  }

  void Run() {
    for (;;) {
      {
        std::lock_guard lk(mu_);
        if (ending_) return;
        kicked_ = false;
        wake_at_.store(Clock::time_point::max().time_since_epoch().count());
      }
      const std::optional<Clock::time_point> next = runDue();
      if (!next) continue;
      std::unique_lock lk(mu_);
      if (kicked_ || ending_) continue;
      wake_at_.store(next->time_since_epoch().count());
      if (*next == Clock::time_point::max()) {
        cv_.wait(lk, [&] { return kicked_ || ending_; });
      } else {
        cv_.wait_until(lk, *next, [&] { return kicked_ || ending_; });
      }
    }
  }

  std::array<shard, kShards> shards_;
  // The thread's own: its sleep, the running callback, the end.
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::atomic<Clock::rep> wake_at_{Clock::time_point::max().time_since_epoch().count()};
  bool kicked_ = false;
  std::atomic<uint64_t> next_id_{0};
  uint64_t running_id_ = 0;
  bool ending_ = false;
  const pid_t pid_ = ::getpid();
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    id_ = other.id_;
    at_ = other.at_;
    other.id_ = 0;
  }
  return *this;
}

bool Timer::Stop() {
  if (id_ == 0) return false;
  uint64_t id = id_;
  id_ = 0;
  return TimerService::Get().Remove(at_, id);
}

Timer AfterFunc(Duration d, std::function<void()> fn) { return AtFunc(Clock::now() + d, std::move(fn)); }

Timer AtFunc(Clock::time_point t, std::function<void()> fn) {
  return Timer(TimerService::Get().Add(t, std::move(fn)), t);
}

}  // namespace vusk::base
