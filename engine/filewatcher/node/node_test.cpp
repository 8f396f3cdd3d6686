/*
 * Checks the tree of watched paths against a service kept in memory, so that watches start, fail
 * and deliver just when a test says so. The tests register queues or sinks, fire events through a
 * live watch, and compare what was heard and which watches are left. Most end by removing their
 * registrations and comparing the tree with a fresh one, which shows up nodes left behind. Two
 * tests hold a start open on a second thread, to reach the moments when the registry's lock is let
 * go.
 */
#include "engine/filewatcher/node/node.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test/wait.h"

namespace vusk::filewatcher::node {
namespace {

// Watches in memory: the test fires their events by hand.
class FakeService final : public WatchService {
 public:
  struct Watch {
    std::string path;
    bool recursive;
    DeliverFunc deliver;
  };
  base::Result<WatchID> Start(const std::string& path, bool recursive, DeliverFunc deliver) override {
    // Runs before anything is recorded: a start held here is neither counted in started nor found
    // in live.
    if (onStart) onStart();
    // A refused start is not counted and leaves no live watch.
    if (path == failPath) return {0, base::NewFailure("cannot watch")};
    ++started;
    // The number is raised before use, so the first watch gets 1 and the 0 of a refused start is
    // never a live id.
    live[++next] = {path, recursive, std::move(deliver)};
    return {next, nullptr};
  }
  void Stop(WatchID id) override { live.erase(id); }

  // The live watches by path.
  std::map<std::string, bool> Live() const {
    std::map<std::string, bool> out;
    // Two live watches of one path would show as one entry here, so the tests for a shared watch
    // look at started as well.
    for (const auto& [id, w] : live) out[w.path] = w.recursive;
    return out;
  }
  // Delivers through the live watch of that path.
  void Fire(const std::string& watchPath, const std::string& eventPath, uint32_t flags = kItemModified) {
    for (auto& [id, w] : live) {
      // The watch path must match exactly, while the event path is passed on unchecked: a test can
      // send a folder's watch a path outside the folder. Without a matching watch nothing is
      // delivered.
      if (w.path == watchPath) w.deliver({eventPath, flags});
    }
  }

  std::map<WatchID, Watch> live;
  WatchID next = 0;
  // Atomic because a test reads it while another thread may be inside Start.
  std::atomic<int> started{0};
  std::string failPath;
  std::function<void()> onStart;  // runs first in each start
};

// Paths of the events a queue holds, taken out.
std::vector<std::string> Drain(const EventChannelPtr& q) {
  std::vector<std::string> out;
  while (auto e = q->TryRecv()) out.push_back(e->Path);
  return out;
}

class TreeTest : public ::testing::Test {
 protected:
  // Declared before root, which is built on it, so that it is destroyed after the tree.
  FakeService svc;
  std::shared_ptr<rootNode> root = NewTree(svc);
  EventChannelPtr q1 = NewEventChannel(100);
  EventChannelPtr q2 = NewEventChannel(100);
  // Looks at the tree alone; whether the service still has live watches is checked apart, through
  // Live. The cast is there because NewTree takes a service it may change.
  bool Empty() const { return TreesEqual(root, NewTree(const_cast<FakeService&>(svc)), ""); }
};

TEST_F(TreeTest, OneWatchPerFileUntilTheLastQueueGoes) {
  ASSERT_EQ(AddFileWatch(root, "/d/f", q1).err, nullptr);
  ASSERT_EQ(AddFileWatch(root, "/d/f", q2).err, nullptr);
  EXPECT_EQ(svc.started, 1);
  svc.Fire("/d/f", "/d/f");
  EXPECT_EQ(Drain(q1), std::vector<std::string>{"/d/f"});
  EXPECT_EQ(Drain(q2), std::vector<std::string>{"/d/f"});

  ASSERT_EQ(RemoveFileWatch(root, "/d/f", q1), nullptr);
  // q2 is still registered, so the shared watch must outlive the removal of q1.
  EXPECT_EQ(svc.Live().size(), 1u);
  svc.Fire("/d/f", "/d/f");
  EXPECT_TRUE(Drain(q1).empty());
  ASSERT_EQ(RemoveFileWatch(root, "/d/f", q2), nullptr);
  EXPECT_TRUE(svc.Live().empty());
  EXPECT_TRUE(Empty());
}

// Holds the first start of a watch until opened; later starts run through.
struct HeldStart {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;

  std::function<void()> Hook() {
    // Keeps a bare pointer to this object, so no start may run the hook once the object is gone.
    return [this] {
      std::unique_lock lk(mu);
      // The mark that tells the test a start was reached also lets later starts through, so a
      // second start shows up in the count instead of hanging.
      if (entered) return;
      entered = true;
      cv.notify_all();
      // The condition is tested before sleeping, so an Open that came first is not missed.
      cv.wait(lk, [&] { return open; });
    };
  }
  bool WaitEntered() {
    std::unique_lock lk(mu);
    // Bounded, so that a start that never comes fails the test instead of blocking it for good.
    return cv.wait_for(lk, std::chrono::seconds(60), [&] { return entered; });
  }
  void Open() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
};

// A registration of a path whose watch is starting, the registry's lock let go, waits for that
// start and joins its watch: one watch, which both queues hear and which stops with the last.
TEST_F(TreeTest, RegistrationOfAStartingPathJoinsItsWatch) {
  std::mutex registry;
  HeldStart held;
  svc.onStart = held.Hook();
  auto add = [&](const EventChannelPtr& q) {
    return [&, q] {
      RegistryLock lk(registry);
      EXPECT_EQ(AddFileWatch(root, "/d/f", q, &lk).err, nullptr);
    };
  };
  std::thread first(add(q1));
  // The second thread is created only once the first is inside its start; otherwise either could
  // be the one to start the watch.
  EXPECT_TRUE(held.WaitEntered());
  std::thread second(add(q2));
  // It waits for the first's start; a second start would count.
  EXPECT_TRUE(test::WaitFor(
      [&] {
        // The lock can be had here because the first thread let go of it for its start. The wait
        // ends when the second registration is waiting, or when it has wrongly started a watch,
        // which the count after the joins then shows.
        std::lock_guard lk(registry);
        return root->waiting > 0 || svc.started > 0;
      },
      std::chrono::seconds(60)));
  held.Open();
  first.join();
  second.join();
  EXPECT_EQ(svc.started, 1);
  svc.Fire("/d/f", "/d/f");
  EXPECT_EQ(Drain(q1), std::vector<std::string>{"/d/f"});
  EXPECT_EQ(Drain(q2), std::vector<std::string>{"/d/f"});
  ASSERT_EQ(RemoveFileWatch(root, "/d/f", q1), nullptr);
  ASSERT_EQ(RemoveFileWatch(root, "/d/f", q2), nullptr);
  EXPECT_TRUE(svc.Live().empty());
  EXPECT_TRUE(Empty());
}

// A queue is kept once per registration: two give two copies of an event, and one removal takes
// away one of them, leaving one copy.
TEST_F(TreeTest, SameQueueTwiceGetsEachEventTwice) {
  ASSERT_EQ(AddFileWatch(root, "/f", q1).err, nullptr);
  ASSERT_EQ(AddFileWatch(root, "/f", q1).err, nullptr);
  svc.Fire("/f", "/f");
  EXPECT_EQ(Drain(q1).size(), 2u);
  ASSERT_EQ(RemoveFileWatch(root, "/f", q1), nullptr);
  svc.Fire("/f", "/f");
  EXPECT_EQ(Drain(q1).size(), 1u);
  ASSERT_EQ(RemoveFileWatch(root, "/f", q1), nullptr);
  EXPECT_TRUE(Empty());
}

TEST_F(TreeTest, FileInsideWatchedFolderHasNoWatchOfItsOwn) {
  ASSERT_EQ(AddDirectoryWatch(root, "/data/in", q1).err, nullptr);
  auto [n, err] = AddFileWatch(root, "/data/in/a/f", q2);
  ASSERT_EQ(err, nullptr);
  // The node returned is the folder's, since that is where the file's registration is kept.
  EXPECT_EQ(n->kind(), Node::Kind::kDirectory);
  EXPECT_EQ(svc.Live(), (std::map<std::string, bool>{{"/data/in", true}}));

  svc.Fire("/data/in", "/data/in/a/f");
  svc.Fire("/data/in", "/data/in/a/g");
  svc.Fire("/data/in", "/data/in");
  // Of the three events the file's queue gets the one for its own path; the folder's queue gets
  // all three, the one for the folder itself included.
  EXPECT_EQ(Drain(q2), std::vector<std::string>{"/data/in/a/f"});
  EXPECT_EQ(Drain(q1), (std::vector<std::string>{"/data/in/a/f", "/data/in/a/g", "/data/in"}));

  // With the file gone first, the folder has nothing to give back when it is removed.
  ASSERT_EQ(RemoveFileWatch(root, "/data/in/a/f", q2), nullptr);
  ASSERT_EQ(RemoveDirectoryWatch(root, "/data/in", q1), nullptr);
  EXPECT_TRUE(Empty());
}

// Every event a sink is given, mark included.
struct Recorder final : EventSink {
  // The suffix lets one string comparison check both the path and the loss mark.
  void Put(const Event& e) override { got.push_back(e.Path + (e.Flags & kEventsLost ? " lost" : "")); }
  std::vector<std::string> got;
};

// The system's loss of a folder watch's events (reported with the folder's path) reaches every
// registration below it, each under its own path: a file watched inside a watched folder looks
// at its file again.
TEST_F(TreeTest, LostEventsReachEveryRegistrationBelowTheFolder) {
  auto folder = std::make_shared<Recorder>();
  auto file = std::make_shared<Recorder>();
  auto sub = std::make_shared<Recorder>();
  auto taken = std::make_shared<Recorder>();
  // Starts with a watch of its own, so that a registration moved into the folder's tables is
  // covered besides those made there directly.
  ASSERT_EQ(AddFileWatch(root, "/data/in/old", taken).err, nullptr);  // taken over below
  ASSERT_EQ(AddDirectoryWatch(root, "/data/in", folder).err, nullptr);
  ASSERT_EQ(AddFileWatch(root, "/data/in/a/f", file).err, nullptr);
  ASSERT_EQ(AddDirectoryWatch(root, "/data/in/a", sub).err, nullptr);
  svc.Fire("/data/in", "/data/in", kEventsLost);
  EXPECT_EQ(folder->got, std::vector<std::string>{"/data/in lost"});
  EXPECT_EQ(file->got, std::vector<std::string>{"/data/in/a/f lost"});
  EXPECT_EQ(sub->got, std::vector<std::string>{"/data/in/a lost"});
  EXPECT_EQ(taken->got, std::vector<std::string>{"/data/in/old lost"});

  auto channel = NewEventChannel(4);
  ASSERT_EQ(AddFileWatch(root, "/data/in/b", channel).err, nullptr);
  svc.Fire("/data/in", "/data/in", kEventsLost);
  // A channel is asked for the loss through TakeLost, where the recorders above saw it as an
  // event.
  EXPECT_TRUE(channel->TakeLost());
}

TEST_F(TreeTest, FolderCoversWholeSegmentsOnly) {
  ASSERT_EQ(AddDirectoryWatch(root, "/data/in", q1).err, nullptr);
  // /data/inbox begins with the text /data/in but its second segment differs, so it must not be
  // heard.
  svc.Fire("/data/in", "/data/inbox");
  svc.Fire("/data/in", "/data/in/a/b");
  EXPECT_EQ(Drain(q1), std::vector<std::string>{"/data/in/a/b"});
}

TEST_F(TreeTest, FolderTakesOverWatchesBelowAndGivesThemBack) {
  ASSERT_EQ(AddFileWatch(root, "/r/a/f", q1).err, nullptr);
  ASSERT_EQ(AddDirectoryWatch(root, "/r/b", q2).err, nullptr);
  auto top = NewEventChannel(100);
  ASSERT_EQ(AddDirectoryWatch(root, "/r", top).err, nullptr);
  // Both earlier watches are gone: the one recursive watch of /r now serves all three
  // registrations.
  EXPECT_EQ(svc.Live(), (std::map<std::string, bool>{{"/r", true}}));

  svc.Fire("/r", "/r/a/f");
  svc.Fire("/r", "/r/b/x");
  EXPECT_EQ(Drain(q1), std::vector<std::string>{"/r/a/f"});
  EXPECT_EQ(Drain(q2), std::vector<std::string>{"/r/b/x"});
  EXPECT_EQ(Drain(top).size(), 2u);

  ASSERT_EQ(RemoveDirectoryWatch(root, "/r", top), nullptr);
  // Each comes back in its own kind, the file's watch not recursive and the folder's recursive.
  // Firing through their own paths then proves that the new watches reach the old queues.
  EXPECT_EQ(svc.Live(), (std::map<std::string, bool>{{"/r/a/f", false}, {"/r/b", true}}));
  svc.Fire("/r/a/f", "/r/a/f");
  svc.Fire("/r/b", "/r/b/y");
  EXPECT_EQ(Drain(q1), std::vector<std::string>{"/r/a/f"});
  EXPECT_EQ(Drain(q2), std::vector<std::string>{"/r/b/y"});

  ASSERT_EQ(RemoveFileWatch(root, "/r/a/f", q1), nullptr);
  ASSERT_EQ(RemoveDirectoryWatch(root, "/r/b", q2), nullptr);
  EXPECT_TRUE(Empty());
}

TEST_F(TreeTest, FailedFolderStartLeavesWatchesBelowAlone) {
  ASSERT_EQ(AddFileWatch(root, "/r/a/f", q1).err, nullptr);
  // Set after the file's watch has started, so that only the folder's start is refused. The file
  // must keep its live watch and hear its event once.
  svc.failPath = "/r";
  EXPECT_NE(AddDirectoryWatch(root, "/r", q2).err, nullptr);
  EXPECT_EQ(svc.Live(), (std::map<std::string, bool>{{"/r/a/f", false}}));
  svc.Fire("/r/a/f", "/r/a/f");
  EXPECT_EQ(Drain(q1).size(), 1u);
}

TEST_F(TreeTest, RefusedOperations) {
  ASSERT_EQ(AddFileWatch(root, "/f", q1).err, nullptr);
  ASSERT_EQ(AddDirectoryWatch(root, "/d", q1).err, nullptr);
  // Makes /i a node without a registration of its own, for the intermediate cases below.
  ASSERT_EQ(AddFileWatch(root, "/i/deep", q1).err, nullptr);
  struct Case {
    const char* name;
    base::FailurePtr got;
    const base::FailurePtr& want;
  };
  // The operations run while this list is built, in the order written, so each meets the tree as
  // the ones before left it. /d/x gives ErrChannelNotFound and not ErrNodeNotFound because the
  // walk ends at the watched folder /d, whose table has no such entry.
  Case cases[] = {
      {"file at folder", AddFileWatch(root, "/d", q1).err, ErrDirNodeExists()},
      {"folder at file", AddDirectoryWatch(root, "/f", q1).err, ErrFileNodeExists()},
      {"file below file", AddFileWatch(root, "/f/x", q1).err, ErrParentIsFile()},
      {"folder below file", AddDirectoryWatch(root, "/f/x", q1).err, ErrParentIsFile()},
      {"unknown path", RemoveFileWatch(root, "/nope", q1), ErrNodeNotFound()},
      {"other queue", RemoveFileWatch(root, "/f", q2), ErrChannelNotFound()},
      {"other queue of folder", RemoveDirectoryWatch(root, "/d", q2), ErrChannelNotFound()},
      {"file inside folder never registered", RemoveFileWatch(root, "/d/x", q1), ErrChannelNotFound()},
      {"intermediate", RemoveFileWatch(root, "/i", q1), ErrNodeIsIntermediary()},
      {"intermediate folder", RemoveDirectoryWatch(root, "/i", q1), ErrNodeIsIntermediary()},
      {"folder removal of a file", RemoveDirectoryWatch(root, "/f", q1), ErrNodeIsFile()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // Nothing changed.
  EXPECT_EQ(svc.Live().size(), 3u);
}

TEST_F(TreeTest, FileRegisteredAboveRegistrationsKeepsThemReachable) {
  ASSERT_EQ(AddFileWatch(root, "/a/b/c", q1).err, nullptr);
  ASSERT_EQ(AddFileWatch(root, "/a/b", q2).err, nullptr);
  // /a/b still has c below it, so its node must turn intermediate; were it cut out, the next
  // removal could not find /a/b/c.
  ASSERT_EQ(RemoveFileWatch(root, "/a/b", q2), nullptr);
  ASSERT_EQ(RemoveFileWatch(root, "/a/b/c", q1), nullptr);
  EXPECT_TRUE(Empty());
  EXPECT_TRUE(svc.Live().empty());
}

// A file registered above registrations that a folder took over (or given back before them)
// does not cost them their place when the folder goes: each gets its own watch again and hears
// its changes.
TEST(GiveBackTest, RegistrationBelowAFileIsGivenBack) {
  struct Reg {
    const char* path;
    bool folder;
  };
  struct Case {
    const char* name;
    std::vector<Reg> regs;  // in order, a queue each; the first is the one checked
    size_t removed;         // the folder removed
    std::map<std::string, bool> live;
    const char* heard;  // a change the first registration hears through its own watch
  };
  // In the last case /r holds both files when it is removed. Its table is sorted by path, so /r/a
  // is given back before /r/a/b, which must then find its place below a file.
  const Case cases[] = {
      {"file, file above the folder",
       {{"/a/b/f", false}, {"/a/b", true}, {"/a", false}},
       1,
       {{"/a", false}, {"/a/b/f", false}},
       "/a/b/f"},
      {"folder, file above the folder",
       {{"/a/b/c", true}, {"/a/b", true}, {"/a", false}},
       1,
       {{"/a", false}, {"/a/b/c", true}},
       "/a/b/c/x"},
      {"file, file given back above it",
       {{"/r/a/b", false}, {"/r/a", false}, {"/r", true}},
       2,
       {{"/r/a", false}, {"/r/a/b", false}},
       "/r/a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    auto root = NewTree(svc);
    std::vector<EventChannelPtr> queues;
    for (const auto& r : c.regs) {
      queues.push_back(NewEventChannel(100));
      auto added = r.folder ? AddDirectoryWatch(root, r.path, queues.back())
                            : AddFileWatch(root, r.path, queues.back());
      ASSERT_EQ(added.err, nullptr) << r.path;
    }
    ASSERT_EQ(RemoveDirectoryWatch(root, c.regs[c.removed].path, queues[c.removed]), nullptr);
    EXPECT_EQ(svc.Live(), c.live);
    // Fired through the registration's own path, so it is heard only if that path has a watch of
    // its own again.
    svc.Fire(c.regs[0].path, c.heard);
    EXPECT_EQ(Drain(queues[0]), std::vector<std::string>{c.heard});

    // Backwards, so the file above goes while the registration below it is still there. In the
    // first case /a is removed, /a/b skipped as already gone, then /a/b/f removed.
    for (size_t i = c.regs.size(); i-- > 0;) {
      if (i == c.removed) continue;
      const auto& [path, folder] = c.regs[i];
      EXPECT_EQ(folder ? RemoveDirectoryWatch(root, path, queues[i]) : RemoveFileWatch(root, path, queues[i]),
                nullptr)
          << path;
    }
    EXPECT_TRUE(svc.Live().empty());
    EXPECT_TRUE(TreesEqual(root, NewTree(svc), ""));
  }
}

// So too when the file above is still starting its watch, the registry's lock let go.
TEST_F(TreeTest, GiveBackPassesAFileStartingAbove) {
  ASSERT_EQ(AddFileWatch(root, "/a/b/f", q1).err, nullptr);
  ASSERT_EQ(AddDirectoryWatch(root, "/a/b", q2).err, nullptr);
  std::mutex registry;
  HeldStart held;
  // Set after the first two registrations, so the start it holds is the one of /a.
  svc.onStart = held.Hook();
  auto above = NewEventChannel(100);
  std::thread starting([&] {
    RegistryLock lk(registry);
    EXPECT_EQ(AddFileWatch(root, "/a", above, &lk).err, nullptr);
  });
  EXPECT_TRUE(held.WaitEntered());
  {
    std::lock_guard lk(registry);
    // Giving back /a/b/f starts a watch while the start of /a is still held. The hook holds just
    // the first start; if it held this one too, Open below would never be reached.
    EXPECT_EQ(RemoveDirectoryWatch(root, "/a/b", q2), nullptr);
  }
  held.Open();
  starting.join();
  EXPECT_EQ(svc.Live(), (std::map<std::string, bool>{{"/a", false}, {"/a/b/f", false}}));
  svc.Fire("/a/b/f", "/a/b/f");
  EXPECT_EQ(Drain(q1), std::vector<std::string>{"/a/b/f"});
  ASSERT_EQ(RemoveFileWatch(root, "/a", above), nullptr);
  ASSERT_EQ(RemoveFileWatch(root, "/a/b/f", q1), nullptr);
  EXPECT_TRUE(Empty());
}

TEST(SplitPathTest, Segments) {
  // No segments at all, for which both removals answer ErrNodeNotFound.
  EXPECT_EQ(splitPath(""), std::vector<std::string>{});
  EXPECT_EQ(splitPath("/a/b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(splitPath("a/b"), (std::vector<std::string>{"a", "b"}));
  // One leading slash is dropped and the rest is split, so "/" leaves a single empty segment where
  // an empty path leaves none.
  EXPECT_EQ(splitPath("/"), std::vector<std::string>{""});
}

}  // namespace
}  // namespace vusk::filewatcher::node
