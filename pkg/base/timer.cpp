#include "pkg/base/timer.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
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
  // and a removed one is freed after it: every request's deadline comes and goes here, and the
  // lock is all the threads share.
  uint64_t Add(Clock::time_point at, std::function<void()> fn) {
    const uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed) + 1;
    Queue one;
    one.emplace(Key{at, id}, std::move(fn));
    auto node = one.extract(one.begin());
    std::lock_guard lk(mu_);
    auto it = queue_.insert(std::move(node)).position;
    // The thread sleeps until the earliest entry: only a new earliest one changes that. Most
    // entries are time-outs far beyond the ones already waiting.
    if (it == queue_.begin()) cv_.notify_one();
    return id;
  }

  bool Remove(Clock::time_point at, uint64_t id) {
    Queue::node_type gone;
    std::unique_lock lk(mu_);
    if (auto it = queue_.find(Key{at, id}); it != queue_.end()) {
      gone = queue_.extract(it);
      lk.unlock();
      return true;
    }
    // Wait for a running callback so that the caller may free what it uses.
    if (running_id_ == id && std::this_thread::get_id() != thread_id_) {
      done_cv_.wait(lk, [&] { return running_id_ != id; });
    }
    return false;
  }

 private:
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

  void Run() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (ending_) return;
      if (queue_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = queue_.begin();
      // A copy: the entry may be removed while this thread waits.
      const Clock::time_point at = first->first.first;
      if (Clock::now() < at) {
        cv_.wait_until(lk, at);
        continue;
      }
      auto entry = queue_.extract(first);
      running_id_ = entry.key().second;
      lk.unlock();
      entry.mapped()();
      entry = {};
      lk.lock();
      running_id_ = 0;
      done_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  Queue queue_;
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
