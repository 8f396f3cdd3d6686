#include "engine/filewatcher/node/notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "pkg/base/context.h"
#include "test/temp_dir.h"

namespace vusk::filewatcher::node {
namespace {

using namespace std::chrono_literals;

// The real system calls, but the add or the removal it is told to hold waits, after the
// kernel's answer (an add) or before the call (a removal), until the test lets it go.
class HeldCalls final : public InotifyCalls {
 public:
  int Add(int fd, const std::string& path, uint32_t mask) override {
    const int wd = InotifyCalls::Add(fd, path, mask);
    std::unique_lock lk(mu_);
    ++adds;
    cv_.notify_all();
    if (holdAdd) hold(lk, holdAdd);
    return wd;
  }
  int Remove(int fd, int wd) override {
    {
      std::unique_lock lk(mu_);
      if (holdRemove) hold(lk, holdRemove);
    }
    return InotifyCalls::Remove(fd, wd);
  }

  template <class Pred>
  bool Await(Pred pred) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 60s, pred);
  }
  template <class Fn>
  void Locked(Fn fn) {
    std::lock_guard lk(mu_);
    fn();
    cv_.notify_all();
  }

  // Under the lock.
  bool holdAdd = false;
  bool holdRemove = false;
  bool held = false;
  int adds = 0;

 private:
  void hold(std::unique_lock<std::mutex>& lk, bool& order) {
    order = false;
    held = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !held; });
  }

  std::mutex mu_;
  std::condition_variable cv_;
};

// The kernel gives all who watch one file one descriptor. A watch started while another watch of
// the same file is being stopped gets that descriptor back from its add; it must end up with a
// live descriptor of its own and hear the file's changes.
TEST(Notifier, WatchStartedWhileAnotherOfTheSameFileStopsHearsItsChanges) {
  enum class Order {
    kRemovalBetweenAddAndRegistration,  // the add answered, the other's removal through, then the add goes on
    kAddDuringRemoval,                  // the add answered while the other's removal is under way
  };
  for (Order order : {Order::kRemovalBetweenAddAndRegistration, Order::kAddDuringRemoval}) {
    SCOPED_TRACE(static_cast<int>(order));
    HeldCalls calls;
    Notifier n(calls);
    test::TempDir dir;
    const std::string path = dir.Write("f", "x");
    auto [first, err] = n.Start(path, false, [](const Event&) {});
    ASSERT_EQ(err, nullptr);

    auto events = NewEventChannel(100);
    base::Result<WatchID> second{0};
    auto start = [&] { second = n.Start(path, false, [events](const Event& e) { events->Put(e); }); };
    std::thread starter;
    if (order == Order::kRemovalBetweenAddAndRegistration) {
      calls.Locked([&] { calls.holdAdd = true; });
      starter = std::thread(start);
      EXPECT_TRUE(calls.Await([&] { return calls.held; }));
      n.Stop(first);
      calls.Locked([&] { calls.held = false; });
    } else {
      calls.Locked([&] { calls.holdRemove = true; });
      std::thread stopper([&] { n.Stop(first); });
      EXPECT_TRUE(calls.Await([&] { return calls.held; }));
      int adds = 0;
      calls.Locked([&] { adds = calls.adds; });
      starter = std::thread(start);
      EXPECT_TRUE(calls.Await([&] { return calls.adds > adds; }));
      calls.Locked([&] { calls.held = false; });
      stopper.join();
    }
    starter.join();
    ASSERT_EQ(second.err, nullptr);

    std::ofstream(path, std::ios::app) << "more";
    bool heard = false;
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 60s);
    while (!heard) {
      auto e = events->Recv(ctx);
      if (!e) break;
      heard = (e->Flags & kItemModified) != 0;
    }
    cancel();
    EXPECT_TRUE(heard) << "the watch was left on the other's removed descriptor";
    n.Stop(second.value);
  }
}

}  // namespace
}  // namespace vusk::filewatcher::node
